// Signing out with a fake core: what the pages show of the account goes in
// the sign-out's own step, before the refresh after it has answered; replies
// to requests the account made before come back later and are dropped, also
// once another account has signed in; a refresh that finds the account gone
// closes a ticket dialog open on the support page.
#include <gmock/gmock.h>

#include <cstdlib>
#include <memory>

#include "account/account.h"
#include "account_fixture.h"
#include "common.h"
#include "meetings/meeting.h"
#include "meetings/meeting_windows.h"
#include "notifications/invite_popup.h"
#include "shell/jobs.h"
#include "ui_test_support.h"

using nlohmann::json;

namespace accounttest {
namespace {

constexpr char kRoom[] = "0123456789abcdef01234567";

json directoryOf(std::string const& person, std::string const& name) {
  return {{"contacts", {{{"id", person}, {"name", name}, {"email", person + "@example.com"}, {"online", true}}}},
          {"groups", {{{"id", "g-" + person}, {"name", name + " ekibi"}, {"members", {person}}}}},
          {"conversations", {{{"id", person}, {"name", name}, {"conversation", "c-" + person}}}},
          {"blocked", json::array()}};
}

class SignOutTest : public AccountWindowTest {
 protected:
  void SetUp() override {
    AccountWindowTest::SetUp();
    // The meetings pages open without their browser.
    ::setenv("HALVIO_BROWSER", "/nonexistent/halvio-browser", 1);
    nativeui::resetMeetingInvites();
  }

  // The core as it answers for Ayşe: her profile with a ticket and an unread
  // invitation, her people and her conversation's message.
  static json asAyse(json const& request) {
    std::string const action = request.value("action", "");
    if (action == "logout") return {{"ok", true}};
    if (action == "meeting") {
      std::string const asked = request.value("request", json::object()).value("action", "");
      if (asked == "contacts") return directoryOf("ayse-kisi", "Ayşe'nin kişisi");
      if (asked == "messengerPoll")
        return {{"messages", {{{"id", "m1"}, {"kind", "text"}, {"value", "Ayşe'ye mesaj"}, {"senderName", "Ayşe'nin kişisi"}, {"mine", false}}}}};
      return json::object();
    }
    json reply = profileReply(false,
                              {{{"id", "t-ayse"}, {"subject", "Ayşe'nin talebi"}, {"message", "Ayşe'nin açıklaması"},
                                {"reply", "Ayşe'ye yanıt"}}},
                              {{{"id", "n-ayse"}, {"kind", "meeting"}, {"groupName", "Ayşe'nin görüşmesi"}, {"room", kRoom}}});
    return reply;
  }
  // Nobody signed in.
  static json asNobody(json const& request) {
    if (request.value("action", "") == "logout") return {{"ok", true}};
    return {{"Error", "GOOGLE_LOGIN_REQUIRED"}};
  }
  // Berk, who signs in through the login page.
  static json asBerk(json const& request) {
    std::string const action = request.value("action", "");
    if (action == "login-start") return {{"nonce", std::string(64, 'a')}, {"url", ""}, {"opened", true}};
    if (action == "meeting") {
      std::string const asked = request.value("request", json::object()).value("action", "");
      if (asked == "contacts") return directoryOf("berk-kisi", "Berk'in kişisi");
      if (asked == "messengerPoll") return {{"messages", json::array()}};
      return json::object();
    }
    json reply = profileReply(false, {{{"id", "t-berk"}, {"subject", "Berk'in talebi"}}});
    reply["profile"]["name"] = "Berk";
    reply["profile"]["email"] = "berk@example.com";
    return reply;
  }

  nativeui::AccountPanel& account() { return main->parts().account; }
  std::shared_ptr<nativeui::Meeting> page() {
    for (auto const& meeting : nativeui::meetingWindows)
      if (!meeting->closed && !meeting->desktopCall) return meeting;
    return nullptr;
  }
  // Ayşe on the messenger page with her conversation open.
  void openMessenger() {
    main->openMeetingPage(u"messenger");
    ASSERT_TRUE(page());
    page()->loadContacts();
    ASSERT_TRUE(waitFor([&] { return page()->contacts.contactsLoaded && !page()->contacts.contactsLoading; }));
    if (page()->chat.chatTimer) page()->chat.chatTimer.Stop();
    page()->chat.openChat("ayse-kisi", u"Ayşe'nin kişisi", "c-ayse-kisi");
    ASSERT_TRUE(waitFor([&] { return page()->chat.chatPanel.Items().Size() == 1 && !page()->chat.chatPollInFlight; }));
  }
  void clickSignOut() {
    main->showAccount(false);
    auto button = buttonIn(account().accountFlyout.Content(), u"Google hesabından çıkış");
    ASSERT_TRUE(button);
    uitest::click(main->window, button);
  }
  // What the meetings page still has of an account.
  void expectMeetingsPageEmpty() {
    auto const meeting = page();
    EXPECT_EQ(meeting->contacts.directory, json::object());
    EXPECT_EQ(meeting->contacts.peopleList.Items().Size(), 0u);
    EXPECT_EQ(meeting->contacts.groupsPanel.Children().Size(), 0u);
    EXPECT_TRUE(hasText(meeting->layout.root, nativeui::kSignInText));
    EXPECT_EQ(meeting->chat.chatPanel.Items().Size(), 0u);
    EXPECT_EQ(meeting->chat.chatMessages, json::array());
    EXPECT_TRUE(meeting->chat.chatConversation.empty());
    EXPECT_TRUE(meeting->chat.chatPersonName.empty());
  }
};

TEST_F(SignOutTest, EveryPageEmptiesInTheSignOutsOwnStep) {
  core->script(asAyse);
  open();
  ASSERT_TRUE(nativeui::meetingInvitePopup());
  EXPECT_TRUE(main->parts().notifications.bells.dot);
  openMessenger();
  // The meetings page goes behind the support page, as it does for a person
  // who opens Destek from there.
  main->showSupport();
  ASSERT_TRUE(buttonIn(main->parts().support.supportList, u"Talebi görüntüle  ›"));
  account().supportDraft = {u"Ayşe'nin taslağı", u"yarım kalan"};

  // The refresh after the sign-out waits in the core: what is checked below
  // is the sign-out's own step.
  core->script([this](json const& request) {
    if (request.value("action", "") == "logout") core->hold();
    return asNobody(request);
  });
  clickSignOut();
  ASSERT_TRUE(waitFor([&] { return !account().signedIn; }));
  ASSERT_TRUE(waitFor([&] { return core->waiting() == 1; }));
  EXPECT_THAT(core->actions(), testing::Contains("logout"));

  auto const& support = main->parts().support;
  EXPECT_EQ(support.supportPage.Visibility(), ui::Visibility::Visible);
  EXPECT_FALSE(buttonIn(support.supportList, u"Talebi görüntüle  ›"));
  EXPECT_FALSE(hasText(support.supportList, u"Ayşe'nin talebi"));
  EXPECT_TRUE(hasText(support.supportList, u"Google girişi gerekli"));
  EXPECT_TRUE(hasText(support.supportList, u"Halvio kullanmak için Google hesabınızla giriş yapın."));
  for (auto const& count : support.supportCounts) EXPECT_EQ(count.Text(), u"0");
  EXPECT_FALSE(nativeui::meetingInvitePopup());
  EXPECT_FALSE(main->parts().notifications.bells.dot);
  EXPECT_TRUE(account().supportDraft.subject.empty() && account().supportDraft.message.empty());
  EXPECT_EQ(nativeui::findControl<ui::TextBlock>(main->root, u"SignedInPresence").Text(), u"Giriş yapılmadı");
  EXPECT_EQ(nativeui::findControl<ui::TextBlock>(main->root, u"SignedInName").Text(), u"Hesabınız");
  expectMeetingsPageEmpty();

  core->release();
  ASSERT_TRUE(waitFor([&] { return !account().accountBusy; }));
  expectMeetingsPageEmpty();

  // Signed out, the page's button asks for a sign-in instead of a ticket.
  uitest::click(main->window, buttonIn(support.supportPage, u"＋  Yeni destek talebi oluştur"));
  uitest::drain();
  EXPECT_FALSE(openDialog(main->window));
  ASSERT_TRUE(account().accountFlyout && account().accountFlyout.IsOpen());
  EXPECT_TRUE(hasText(account().accountFlyout.Content(), u"Halvio kullanmak için Google hesabınızla giriş yapın."));
}

TEST_F(SignOutTest, RepliesForTheAccountBeforeAreDroppedWhenTheyComeBackLate) {
  core->script(asAyse);
  open();
  openMessenger();

  // Her people and her conversation are asked for again; the replies take
  // their time.
  auto const picked = std::make_shared<int>(0);
  core->hold([picked](json const& request) { return request.value("action", "") == "meeting" && (*picked)++ < 2; });
  page()->loadContacts();
  page()->chat.pollChat();
  ASSERT_TRUE(waitFor([&] { return core->waiting() == 2; }));

  core->script(asNobody);
  clickSignOut();
  ASSERT_TRUE(waitFor([&] { return !account().signedIn && !account().accountBusy; }));
  expectMeetingsPageEmpty();

  // Berk signs in; his people come at once.
  core->script(asBerk);
  main->loginAccount();
  ASSERT_TRUE(waitFor([&] { return account().signedIn && !account().loginPending && !account().accountBusy; }));
  ASSERT_TRUE(waitFor([&] { return page()->contacts.contactsLoaded && !page()->contacts.contactsLoading; }));
  EXPECT_EQ(page()->contacts.directory, directoryOf("berk-kisi", "Berk'in kişisi"));
  EXPECT_TRUE(page()->chat.chatConversation.empty());

  // Ayşe's replies come back now, answered as the core answered for her.
  core->release();
  joinJobs();
  uitest::drain();
  EXPECT_EQ(page()->contacts.directory, directoryOf("berk-kisi", "Berk'in kişisi"));
  EXPECT_EQ(page()->contacts.peopleList.Items().Size(), 1u);
  EXPECT_EQ(page()->chat.chatPanel.Items().Size(), 0u);
  EXPECT_FALSE(hasText(page()->layout.root, u"Ayşe'nin kişisi"));
  EXPECT_FALSE(hasText(page()->layout.root, u"Ayşe'nin kişisi ekibi · 1"));
}

TEST_F(SignOutTest, ARefreshThatFindsTheAccountGoneClosesTheOpenTicket) {
  core->script(asAyse);
  open();
  main->showSupport();
  // The invitation's popup would take the click.
  main->closeMeetingInvite();
  uitest::drain();
  auto const& support = main->parts().support;
  uitest::click(main->window, buttonIn(support.supportList, u"Talebi görüntüle  ›"));
  ASSERT_TRUE(waitFor([&] { return static_cast<bool>(openDialog(main->window)); }));
  EXPECT_TRUE(hasText(openDialog(main->window), u"Ayşe'ye yanıt"));

  core->script(asNobody);
  tick();
  uitest::drain();
  EXPECT_FALSE(openDialog(main->window));
  EXPECT_FALSE(buttonIn(support.supportList, u"Talebi görüntüle  ›"));
  EXPECT_TRUE(hasText(support.supportList, u"Google girişi gerekli"));

  // A ticket being written for her is not sent for anyone.
  core->script(asAyse);
  tick();
  ASSERT_TRUE(account().signedIn);
  main->createSupportTicket();
  ASSERT_TRUE(waitFor([&] { return static_cast<bool>(openDialog(main->window)); }));
  auto boxes = textBoxesIn(openDialog(main->window));
  ASSERT_EQ(boxes.size(), 2u);
  boxes[0].Text(u"Ayşe'nin ikinci talebi");
  boxes[1].Text(u"Açıklama");
  core->script(asNobody);
  core->clear();
  tick();
  uitest::drain();
  EXPECT_FALSE(openDialog(main->window));
  EXPECT_THAT(core->actions(), testing::ElementsAre("profile"));
}

}  // namespace
}  // namespace accounttest
