/*
 * Sets up each chat test with a meetings page in an offscreen window whose owner routes every core
 * call to a service function the test supplies, and gives helpers to read what the page sent and
 * to drive its dialogs. A global environment makes one user folder for the run, points
 * LOCALAPPDATA and the settings folder at it, and removes it when the run ends. SetUp opens the
 * page and stops the chat timer, so polls happen only when a test calls them. TearDown settles
 * pending jobs before closing the window and releasing the page and its owner. The service sits
 * behind a mutex because calls can come from job threads.
 */
#include "chat_fixture.h"

#include <QWidget>

#include "common.h"
#include "shell/settings_files.h"
#include "support/temp_folder.h"
#include "ui/detail/element.h"
#include "ui/ui_test_support.h"

namespace chattest {
namespace {

// Built once, by the static's initialiser on the first call, so every test's SetUp and the
// environment's TearDown get the same path.
std::filesystem::path const& userFolder() {
  static std::filesystem::path made = [] {
    auto f = hv::test::makeTempFolder("chat-test");
    ::setenv("LOCALAPPDATA", f.c_str(), 1);
    setSettingsFolder(f / "Halvio");
    return f;
  }();
  return made;
}

// SetUp makes the folder before any test runs; TearDown removes it together with everything the
// tests' owners left under it.
struct UserFolder : testing::Environment {
  void SetUp() override { userFolder(); }
  void TearDown() override { std::filesystem::remove_all(userFolder()); }
};
[[maybe_unused]] auto* const userFolderForTheRun = testing::AddGlobalTestEnvironment(new UserFolder);

// Visits in pre-order, a parent before its children and the children in index order; a null
// element ends that branch only.
void walk(ui::DependencyObject const& e, std::function<void(ui::DependencyObject const&)> const& f) {
  if (!e) return;
  f(e);
  for (int32_t i = 0, n = ui::VisualTreeHelper::GetChildrenCount(e); i < n; ++i)
    walk(ui::VisualTreeHelper::GetChild(e, i), f);
}

}  // namespace

void ChatTest::SetUp() {
  folder = hv::test::makeTempFolder("chat-case");
  owner = std::make_unique<hv::test::UiOwner>(userFolder() / "Halvio");
  owner->noBrowser = true;
  owner->test = false;
  // The service is copied under the lock and called outside it, so answer() can swap it while a
  // call runs and a throwing service never holds the mutex. Only the command's "request" member
  // reaches it, and with no service set the reply is an empty object.
  owner->core = [this](void*, json const& command, bool) {
    std::function<json(json const&)> f;
    {
      std::lock_guard guard(lock);
      f = service;
    }
    json const request = command.value("request", json::object());
    return f ? f(request) : json::object();
  };
  meeting = hv::test::openPage(*owner);
  // The tests poll when they mean to.
  timerRanAtOpen = meeting->chat.chatTimer && meeting->chat.chatTimer.IsRunning();
  if (meeting->chat.chatTimer) meeting->chat.chatTimer.Stop();
  // Drops the calls made while opening the page, so sent() lists only what the test itself causes.
  forgetSent();
}

void ChatTest::TearDown() {
  // Lets in-flight jobs and their completions finish while the page is still open, before it is
  // closed and released.
  settle();
  if (meeting) meeting->onWindowClosed();
  meeting.reset();
  owner.reset();
  std::filesystem::remove_all(folder);
}

void ChatTest::answer(std::function<json(json const&)> f) {
  std::lock_guard guard(lock);
  service = std::move(f);
}

std::vector<json> ChatTest::sent() {
  std::vector<json> list;
  std::lock_guard guard(owner->callsLock);
  for (auto const& [handle, command, host] : owner->calls) {
    // Keeps host calls of Kind "account" with action "meeting", then only inner actions with a
    // "messenger" or "chat" prefix (rfind at 0 tests a prefix): "messengerPoll" and "chatPoll"
    // pass, "profile" does not.
    if (!host || command.value("Kind", "") != "account" || command.value("action", "") != "meeting") continue;
    json const request = command.value("request", json::object());
    std::string const action = request.value("action", "");
    if (action.rfind("messenger", 0) == 0 || action.rfind("chat", 0) == 0) list.push_back(request);
  }
  return list;
}

std::vector<std::string> ChatTest::sentActions() {
  std::vector<std::string> list;
  for (auto const& r : sent()) list.push_back(r.value("action", ""));
  return list;
}

void ChatTest::forgetSent() {
  std::lock_guard guard(owner->callsLock);
  owner->calls.clear();
}

void ChatTest::settle() {
  if (!meeting) return;
  uitest::pumpUntil([&] { return !meeting->chat.chatPollInFlight && !meeting->chat.chatSendInFlight; }, std::chrono::seconds(30));
  // Jobs without a flag (opens, deletes, forwards) finish on their own threads.
  uitest::pumpUntil([] { return false; }, std::chrono::milliseconds(150));
  uitest::drain();
}

void ChatTest::openConversation(std::string const& conversation) {
  meeting->showPage("messenger");
  // The person id is derived from the conversation: "c1" gives "p-c1".
  meeting->chat.chatPerson = "p-" + conversation;
  meeting->chat.chatPersonName = u"Ayşe";
  meeting->chat.chatConversation = conversation;
}

void ChatTest::joinRoom(std::string const& room, std::string const& client) {
  meeting->showPage("meetings");
  meeting->call.joined = true;
  meeting->call.room = room;
  meeting->call.client = client;
}

std::u16string ChatTest::status() const { return meeting->chat.chatStatus.Text(); }

ui::ContentDialog ChatTest::dialog() const {
  // The first visible element widget whose owner's type name is ContentDialog is wrapped and
  // returned; nullptr means no dialog is showing.
  for (QWidget* child : uitest::topWidget(owner->window)->findChildren<QWidget*>()) {
    auto* element = dynamic_cast<ui::detail::ElementWidget*>(child);
    if (element && element->owner && element->owner->typeName() == "ContentDialog" && child->isVisible())
      return ui::DependencyObject(ui::detail::take, element->owner->shared_from_this()).as<ui::ContentDialog>();
  }
  return nullptr;
}

std::vector<std::u16string> ChatTest::dialogButtons(ui::ContentDialog const& d) const {
  std::vector<std::u16string> list;
  // Listed in primary, secondary, close order, with empty captions skipped.
  for (auto text : {d.PrimaryButtonText(), d.SecondaryButtonText(), d.CloseButtonText()})
    if (!text.empty()) list.push_back(text);
  return list;
}

void ChatTest::press(ui::ContentDialog const& d, std::u16string_view text) {
  ui::Button found{nullptr};
  // The walk never stops early, so of several visible buttons with this caption the last one
  // visited wins.
  walk(d, [&](ui::DependencyObject const& e) {
    auto button = e.try_as<ui::Button>();
    if (button && button.Visibility() == ui::Visibility::Visible &&
        ui::unbox_value_or<ui::hstring>(button.Content(), u"") == text)
      found = button;
  });
  ASSERT_TRUE(found) << nativeui::toUtf8(text);
  // Invoked through its automation peer rather than a pointer click, then drained so the button's
  // handlers have run before the test goes on.
  ui::ButtonAutomationPeer(found).GetPattern(ui::PatternInterface::Invoke).as<ui::IInvokeProvider>().Invoke();
  uitest::drain();
}

json message(std::string id, std::string kind, std::string value, bool mine) {
  // mine sets senderName to "Siz" or "Ayşe"; an empty id leaves "id" out, so message("", "text",
  // "x") builds a row with no id.
  json m = {{"kind", kind}, {"value", value}, {"senderName", mine ? "Siz" : "Ayşe"}, {"mine", mine}};
  if (!id.empty()) m["id"] = id;
  return m;
}

std::vector<std::u16string> textsOf(ui::DependencyObject const& e) {
  std::vector<std::u16string> list;
  walk(e, [&](ui::DependencyObject const& d) {
    if (auto t = d.try_as<ui::TextBlock>()) list.push_back(t.Text());
    if (auto b = d.try_as<ui::Button>())
      if (auto text = ui::unbox_optional<ui::hstring>(b.Content())) list.push_back(*text);
    if (auto c = d.try_as<ui::CheckBox>())
      if (auto text = ui::unbox_optional<ui::hstring>(c.Content())) list.push_back(*text);
  });
  return list;
}

ui::Border card(nativeui::Meeting& m, std::size_t i) { return m.chat.chatCard(i).as<ui::Border>(); }

std::vector<std::u16string> menuOf(ui::Border const& c) {
  std::vector<std::u16string> list;
  // A card without a MenuFlyout gives an empty list; every item is expected to be a
  // MenuFlyoutItem.
  auto menu = c.ContextFlyout().try_as<ui::MenuFlyout>();
  if (!menu) return list;
  for (uint32_t i = 0; i < menu.Items().Size(); ++i) list.push_back(menu.Items().GetAt(i).as<ui::MenuFlyoutItem>().Text());
  return list;
}

}  // namespace chattest
