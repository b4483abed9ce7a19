// The program's readers of replies that carry other accounts' data, each on
// its real path with its controls (Qt's offscreen platform):
//   the messenger poll: the conversation's messages, which the other person
//     wrote, drawn by the chat card of the messenger page, every bubble built;
//   the contact directory: people, groups and conversations (names, e-mail
//     addresses, photos of other accounts), drawn on the contacts or the
//     messenger page, then searched;
//   the account state: its notifications (invitations and messages from
//     other accounts) heard by the chime, offered as a meeting invitation
//     and listed in the flyout, and its support tickets (the support team's
//     replies) on the support page.
//
// Input: the first byte picks the reply (its value modulo 3: poll, contacts,
// account) and with bit 2 the other page (the contacts page instead of the
// messenger; the chat's selection mode; a search of the support page); the
// rest is the reply's JSON text, as the core's answer brings it. The
// controllers live for the whole run, as a window's do.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_panel.h"
#include "account/support_centre.h"
#include "common.h"
#include "meetings/meeting.h"
#include "offscreen_program.h"
#include "notifications/chime.h"
#include "notifications/notification_centre.h"
#include "ui/image_decoder.h"
#include "window_context.h"

namespace {

using nlohmann::json;

// What the meeting service answers next: the input's reply.
json reply;

// The window that owns the meetings page: no core and no browser; every
// request of the page gets the input's reply.
class Owner final : public nativeui::MeetingOwner {
 public:
  bool testMode() const override { return false; }
  bool closing() const override { return false; }
  json accountProfile() const override { return {{"name", "Ayşe Yılmaz"}, {"email", "ayse@example.com"}}; }
  std::string currentVersion() const override { return "1.0.0"; }
  std::vector<nativeui::ViewerLink> viewers() const override { return {}; }
  void* hostHandle() const override { return reinterpret_cast<void*>(0x1000); }
  json callCore(void*, json const&, bool) override { return reply; }
  void runJob(std::function<void()> job) override { job(); }
  bool post(std::function<void()> work) override {
    queue.push_back(std::move(work));
    return true;
  }
  void postAfter(std::chrono::milliseconds, std::function<void()>) override {}
  std::int64_t steadyNow() const override { return now += 1'000'000'000; }
  browser::LaunchOptions browserOptions() const override { return {}; }
  std::string pageResource(unsigned) const override { return {}; }

  void runQueued() {
    for (int round = 0; round < 100 && !queue.empty(); ++round) {
      std::vector<std::function<void()>> work;
      work.swap(queue);
      for (auto& item : work) item();
    }
  }

  std::vector<std::function<void()>> queue;
  mutable std::int64_t now = 0;
};

// The main window's side for the account's concerns.
class Window final : public nativeui::WindowContext {
 public:
  void log(std::u16string_view) override {}
  void navigate(std::u16string_view) override {}
  void whenHostReady(std::function<void()> work) override { work(); }
};

Owner* owner = nullptr;
std::shared_ptr<nativeui::Meeting> meeting;
Window* window = nullptr;
nativeui::AccountPanel* account = nullptr;
nativeui::NotificationCentre* centre = nullptr;
nativeui::SupportCentre* support = nullptr;
ui::Button anchor{nullptr};

void messengerPoll(bool selecting) {
  auto& chat = meeting->chat;
  if (meeting->layout.pageMode != "messenger") meeting->showPage("messenger");
  chat.chatConversation = "fuzz-conversation";
  chat.selectionMode = selecting;
  chat.pollChat();
  owner->runQueued();
  // The bubbles in view are built by the list; here every one is.
  for (std::size_t i = 0; i < chat.chatRows.size(); ++i) (void)chat.chatCard(i);
  // The next poll draws whatever comes, as after a page switch.
  chat.renderedChat = nullptr;
}

void contactDirectory(bool contactsPage) {
  const std::string mode = contactsPage ? "contacts" : "messenger";
  if (meeting->layout.pageMode != mode) meeting->showPage(mode);
  meeting->contacts.contactsLoaded = false;  // every reply is drawn
  meeting->contacts.loadContacts();
  owner->runQueued();
  // A search among what was drawn.
  if (meeting->contacts.contactSearch) {
    meeting->contacts.contactSearch.Text(u"a");
    meeting->contacts.contactSearch.Text(u"");
  }
}

void accountState(bool searching) {
  // As a refresh takes the account's reply (account_state.cpp).
  centre->chime(reply);
  account->accountState = reply.is_object() ? reply : json::object();
  account->signedIn = true;
  if (support->supportSearch) support->supportSearch.Text(searching ? u"i" : u"");
  support->show();
  centre->presentInvite(account->accountState);
  centre->closeInvite();
  centre->showBells();
  // The flyout's cards are built for the entries; showing them needs a
  // window on screen, which this run has not.
  try {
    centre->show(anchor);
  } catch (ui::hresult_invalid_argument const&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hv::fuzz::startOffscreenProgram("account_replies");
  // No sound is played.
  nativeui::setChimePlayer([] {});
  owner = new Owner();
  meeting = std::make_shared<nativeui::Meeting>(owner, u"", false, false);
  meeting->buildLayout();

  window = new Window();
  ui::Grid root;
  root.Width(1200);
  root.Height(800);
  window->root = root;
  anchor = ui::Button();
  root.Children().Append(anchor);
  // The support page wires the sidebar's way home.
  ui::Button home;
  home.Name(u"Home");
  root.Children().Append(home);
  account = new nativeui::AccountPanel(*window, {});
  centre = new nativeui::NotificationCentre(
      *window, {.accountState = []() -> json& { return account->accountState; },
                .signedIn = [] { return true; },
                .sendAccount = [](json) { return std::u16string(); },
                .openMeeting = [](std::u16string, bool) {},
                .openMeetingPage = [](std::u16string_view) {},
                .showAccount = [](bool) {},
                .sessionBusy = [] { return false; },
                .lockControls = [](bool) {}});
  support = new nativeui::SupportCentre(*window, *account, [] { return centre->bellButton(false); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The core's answer is JSON text; anything else never reaches these readers.
  reply = json::parse(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), nullptr, false);
  if (reply.is_discarded()) return 0;
  const bool other = (data[0] & 4) != 0;
  switch (data[0] % 3) {
    case 0:
      messengerPoll(other);
      break;
    case 1:
      contactDirectory(other);
      break;
    case 2:
      accountState(other);
      break;
  }
  reply = nullptr;
  return 0;
}
