// The chat end to end: meetings pages of three accounts in one process, each
// speaking through the real core's account requests to the real back end on
// loopback. What A sends arrives at B as sent and is saved byte for byte; B is
// told once; C, no participant, is refused; deleting keeps to its rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <fstream>
#include <mutex>

#include "cloud/account_requests.h"
#include "common.h"
#include "google_users.h"
#include "meeting_page_fixture.h"
#include "meetings/meeting.h"
#include "support/cloud_server.h"
#include "support/temp_folder.h"
#include "ui/ui_test_support.h"
#include "ui/visual_tree.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct Cloud : testing::Environment {
  void SetUp() override {
    hv::test::isolateUserFolders();
    hv::test::CloudServer::shared();
  }
};
[[maybe_unused]] auto* const cloudForTheRun = testing::AddGlobalTestEnvironment(new Cloud);

// The core keeps one account a process: each call signs in as its caller.
std::mutex& coreLock() {
  static std::mutex lock;
  return lock;
}

std::string fileBytes(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t state = 12345;
  for (auto& c : s) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return s;
}

std::string readFile(std::filesystem::path const& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Side {
  Side(std::filesystem::path const& folder, std::string const& name)
      : user(hv::test::newGoogleUser(hv::test::CloudServer::shared(), name)),
        owner(std::make_unique<hv::test::UiOwner>(folder / name)) {
    owner->noBrowser = true;
    owner->test = false;
    owner->core = [this](void*, json const& request, bool) -> json {
      std::lock_guard guard(coreLock());
      hv::test::signInAs(&user);
      return hv::accountCommand(request);
    };
    meeting = hv::test::openPage(*owner);
    if (meeting->chat.chatTimer) meeting->chat.chatTimer.Stop();
    meeting->showPage("messenger");
  }
  ~Side() {
    uitest::pumpUntil([&] { return !meeting->chat.chatPollInFlight && !meeting->chat.chatSendInFlight; }, 30s);
    uitest::pumpUntil([] { return false; }, 300ms);
    meeting->onWindowClosed();
    meeting.reset();
    owner.reset();
  }
  // Opens the conversation with other through the page and waits for its id.
  void open(Side const& other) {
    meeting->chat.openChat(other.user.uid, nativeui::fromUtf8(other.user.name));
    ASSERT_TRUE(uitest::pumpUntil([&] { return !meeting->chat.chatConversation.empty(); }, 60s))
        << nativeui::toUtf8(meeting->chat.chatStatus.Text());
  }
  // Polls once and waits for the answer.
  void poll() {
    meeting->chat.pollChat();
    ASSERT_TRUE(uitest::pumpUntil([&] { return !meeting->chat.chatPollInFlight; }, 60s));
    uitest::drain();
  }
  void waitSent() {
    ASSERT_TRUE(uitest::pumpUntil([&] { return !meeting->chat.chatSendInFlight; }, 60s));
    ASSERT_TRUE(uitest::pumpUntil([&] { return !meeting->chat.chatPollInFlight; }, 60s));
    uitest::drain();
  }
  // Runs a conversation change and waits for its job (no flag of its own).
  void change(json request) {
    meeting->chat.mutateChat(std::move(request));
    uitest::pumpUntil([] { return false; }, 1500ms);
    uitest::pumpUntil([&] { return !meeting->chat.chatPollInFlight; }, 60s);
    uitest::drain();
  }
  std::vector<std::string> values() const {
    std::vector<std::string> out;
    for (auto const& m : meeting->chat.chatMessages) out.push_back(m.value("value", ""));
    return out;
  }
  std::u16string status() const { return meeting->chat.chatStatus.Text(); }

  hv::test::GoogleUser user;
  std::unique_ptr<hv::test::UiOwner> owner;
  std::shared_ptr<nativeui::Meeting> meeting;
};

TEST(ChatEndToEnd, WhatASendsArrivesAtBAndNoOneElseReadsIt) {
  auto const folder = hv::test::makeTempFolder("chat-e2e");
  auto& cloud = hv::test::CloudServer::shared();
  Side a(folder, "Ada Sohbet");
  Side b(folder, "Bora Sohbet");
  Side c(folder, "Cem Sohbet");
  cloud.control("POST", "/control/contact", {{"owner", a.user.uid}, {"contact", b.user.uid}});

  a.open(b);
  std::string const conversation = a.meeting->chat.chatConversation;
  a.meeting->chat.messageBox.Text(u"Merhaba Bora, dosya geliyor.");
  a.meeting->sendChat("text", nativeui::toUtf8(a.meeting->chat.messageBox.Text()), "");
  a.waitSent();
  a.meeting->sendChat("sticker", "party", "");
  a.waitSent();
  std::string const bytes = fileBytes(131072);
  {
    std::ofstream out(folder / "rapor.bin", std::ios::binary);
    out << bytes;
  }
  a.meeting->chat.attachChatFileFrom(folder / "rapor.bin");
  a.waitSent();
  EXPECT_EQ(a.meeting->chat.messageBox.Text(), u"");
  EXPECT_EQ(a.values().size(), 3u) << nativeui::toUtf8(a.status());

  // B, who was spoken to, reaches the same conversation and sees it all.
  b.open(a);
  EXPECT_EQ(b.meeting->chat.chatConversation, conversation);
  b.poll();
  ASSERT_EQ(b.meeting->chat.chatMessages.size(), 3u) << b.meeting->chat.chatMessages.dump().substr(0, 400);
  EXPECT_EQ(b.meeting->chat.chatMessages[0]["value"], "Merhaba Bora, dosya geliyor.");
  EXPECT_EQ(b.meeting->chat.chatMessages[1]["kind"], "sticker");
  EXPECT_EQ(b.meeting->chat.chatMessages[2]["name"], "rapor.bin");
  EXPECT_FALSE(b.meeting->chat.chatMessages[2].value("mine", true));
  auto const saved = folder / "b-indirilen";
  std::filesystem::create_directories(saved);
  b.meeting->chat.saveChatFileTo(b.meeting->chat.chatMessages[2], saved);
  EXPECT_EQ(b.status(), u"Dosya seçtiğiniz klasöre kaydedildi.");
  EXPECT_TRUE(readFile(saved / "rapor.bin") == bytes);
  json unread = json::array();
  for (auto const& n : hv::test::accountReply(b.user, {{"action", "profile"}}).value("notifications", json::array()))
    if (n.value("kind", "") == "messenger" && !n.value("read", true)) unread.push_back(n);
  EXPECT_EQ(unread.size(), 1u) << unread.dump();

  // C is no participant: the conversation is not found for C.
  c.meeting->chat.chatPerson = a.user.uid;
  c.meeting->chat.chatConversation = conversation;
  c.poll();
  EXPECT_EQ(c.status(), u"Sohbet bulunamadı.");
  EXPECT_TRUE(c.meeting->chat.chatMessages.empty());

  // A cannot delete B's message for everyone; "self" hides it for A only.
  b.meeting->sendChat("text", "Bora'dan", "");
  b.waitSent();
  a.poll();
  ASSERT_EQ(a.meeting->chat.chatMessages.size(), 4u);
  std::string const borasId = a.meeting->chat.chatMessages[3].value("id", "");
  std::string const firstId = a.meeting->chat.chatMessages[0].value("id", "");
  a.meeting->chat.selectionMode = true;
  a.meeting->chat.selectedMessages = {borasId};
  a.change({{"action", "messengerDelete"}, {"conversation", conversation}, {"ids", {borasId}}, {"scope", "everyone"}});
  EXPECT_TRUE(a.meeting->chat.selectionMode);
  // The refusal is told in a dialog; the selection stays for another try.
  EXPECT_TRUE(ui::ContentDialog::IsAnyOpen());
  a.change({{"action", "messengerDelete"}, {"conversation", conversation}, {"ids", {firstId}}, {"scope", "self"}});
  a.poll();
  EXPECT_THAT(a.values(), testing::ElementsAre("party", testing::_, "Bora'dan"));
  b.poll();
  EXPECT_EQ(b.meeting->chat.chatMessages.size(), 4u);
  EXPECT_EQ(b.meeting->chat.chatMessages[0]["value"], "Merhaba Bora, dosya geliyor.");

  // A second 128 KB file: the poll keeps under the client's reply cap and
  // B still sees the newest messages.
  a.meeting->chat.attachChatFileFrom(folder / "rapor.bin");
  a.waitSent();
  b.meeting->chat.chatStatus.Text(u"önce");
  b.poll();
  EXPECT_EQ(b.status(), u"önce");
  ASSERT_FALSE(b.meeting->chat.chatMessages.empty());
  EXPECT_LT(b.meeting->chat.chatMessages.dump().size(), 200000u);
  EXPECT_EQ(b.meeting->chat.chatMessages.back()["name"], "rapor.bin");
  EXPECT_EQ(b.meeting->chat.chatMessages.back()["value"].get<std::string>().size(), 174764u);

  // Sixty sends a minute: the next one is refused, its text kept in the box.
  for (int sent = 4; sent < 60; ++sent) {
    a.meeting->sendChat("text", "mesaj " + std::to_string(sent), "");
    a.waitSent();
  }
  a.meeting->chat.messageBox.Text(u"bir fazlası");
  a.meeting->sendChat("text", "bir fazlası", "");
  a.waitSent();
  EXPECT_EQ(a.status(), u"Çok sık mesaj gönderiyorsunuz; biraz sonra yeniden deneyin.");
  EXPECT_EQ(a.meeting->chat.messageBox.Text(), u"bir fazlası");
  std::filesystem::remove_all(folder);
}

// A message typed in two lines, Enter between them, shows its two lines in
// the sender's bubble and in the one the other person reads.
TEST(ChatEndToEnd, AMessageTypedInTwoLinesShowsThemInBothBubbles) {
  auto const folder = hv::test::makeTempFolder("chat-e2e-lines");
  auto& cloud = hv::test::CloudServer::shared();
  Side a(folder, "Ada Satır");
  Side b(folder, "Bora Satır");
  cloud.control("POST", "/control/contact", {{"owner", a.user.uid}, {"contact", b.user.uid}});
  a.open(b);

  a.owner->window.Activate();
  uitest::click(a.owner->window, a.meeting->chat.messageBox);
  ASSERT_TRUE(uitest::typeText(QStringLiteral("Birinci satır")));
  uitest::pressKey(QApplication::focusWidget(), Qt::Key_Return, QStringLiteral("\r"));
  ASSERT_TRUE(uitest::typeText(QStringLiteral("İkinci satır")));
  std::u16string const typed = u"Birinci satır\rİkinci satır";
  ASSERT_EQ(a.meeting->chat.messageBox.Text(), typed);
  ui::Button send{nullptr};
  for (auto const& d : uitest::descendants(a.meeting->chat.chatGrid))
    if (auto button = d.try_as<ui::Button>(); button && ui::unbox_value_or<ui::hstring>(button.Content(), u"") == u"Gönder")
      send = button;
  ASSERT_TRUE(send);
  uitest::click(a.owner->window, send);
  a.waitSent();
  EXPECT_EQ(a.meeting->chat.messageBox.Text(), u"");
  b.open(a);
  b.poll();
  ASSERT_EQ(b.meeting->chat.chatMessages.size(), 1u);
  EXPECT_EQ(b.meeting->chat.chatMessages[0]["value"], nativeui::toUtf8(typed));

  auto line = nativeui::makeText(u"Birinci satır", 14, false, false);
  line.Measure({ui::kInfinity, ui::kInfinity});
  for (Side* side : {&a, &b}) {
    SCOPED_TRACE(side->user.name);
    side->owner->root.UpdateLayout();
    uitest::drain();
    ui::TextBlock bubbleText{nullptr};
    for (auto const& d : uitest::descendants(side->meeting->chat.chatPanel))
      if (auto t = d.try_as<ui::TextBlock>(); t && t.Text() == typed) bubbleText = t;
    ASSERT_TRUE(bubbleText);
    EXPECT_EQ(bubbleText.ActualHeight(), 2 * line.DesiredSize().Height);
    EXPECT_EQ(uitest::linesInked(uitest::windowPicture(side->owner->window), uitest::pixelBounds(bubbleText),
                                  line.DesiredSize().Height),
              2);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
