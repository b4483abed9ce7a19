// Signing out end to end: the main window with the real core library signed in
// to the local back end, one page of the account open at a time. The sign-out
// from the account flyout empties that page at once, without leaving it:
// nothing of the account shows or can be opened, a reply to a request it made
// before does not bring it back, and the account signed in next sees only its
// own people, conversations, tickets and notifications.
#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "account/account.h"
#include "account_fixture.h"
#include "common.h"
#include "google_users.h"
#include "meetings/meeting.h"
#include "meetings/meeting_windows.h"
#include "notifications/invite_popup.h"
#include "shell/jobs.h"
#include "signed_in_core.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "ui_test_support.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace accounttest {
namespace {

// Every text of the account before holds this, but its e-mail addresses.
constexpr char16_t kBeforeMark[] = u"Ayşe";

enum class Page { support, contacts, messenger, meetings, notifications, accountPanel };

struct Case {
  Page page;
  char const* name;
  // A request of the page is on its way back when the account signs out.
  bool lateReply;
};

class SignOutEndToEndTest : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    ::setenv("HALVIO_BROWSER", "/nonexistent/halvio-browser", 1);
    nativeui::setLoginPollPause(200ms);
    before_ = new hv::test::GoogleUser(storeNewSignIn("Ayşe Önceki"));
    auto& cloud = hv::test::CloudServer::shared();
    auto const cemil = hv::test::newGoogleUser(cloud, "Cemil Ayşenin Kişisi");
    after_ = new hv::test::GoogleUser(hv::test::newGoogleUser(cloud, "Berk Sonraki"));
    auto const deniz = hv::test::newGoogleUser(cloud, "Deniz Berkin Kişisi");
    beforeEmails_ = {nativeui::fromUtf8(before_->email), nativeui::fromUtf8(cemil.email)};

    // Ayşe's account: a contact in a group, a conversation with a message
    // from him (a notification), his call's invitation (another one), and an
    // answered ticket.
    meeting(*before_, {{"action", "addContact"}, {"email", cemil.email}});
    meeting(cemil, {{"action", "addContact"}, {"email", before_->email}});
    meeting(*before_, {{"action", "saveGroup"}, {"name", "Ayşe'nin ekibi"}, {"members", {cemil.uid}}});
    conversation_ = meeting(*before_, {{"action", "messengerOpen"}, {"person", cemil.uid}})["conversation"];
    meeting(cemil, {{"action", "messengerSend"}, {"conversation", conversation_}, {"kind", "text"},
                    {"value", "Ayşe, yarın görüşelim"}});
    meeting(cemil, {{"action", "create"}, {"title", "Ayşe ile görüşme"}, {"conversation", conversation_}});
    hv::test::accountReply(*before_,
                           {{"action", "support"}, {"subject", "Ayşe'nin talebi"}, {"message", "Ayşe'nin açıklaması"}});
    auto const tickets = hv::test::accountReply(*before_, {{"action", "profile"}}).at("support");
    hv::test::ChildProcess answer("halvio-cloud", {"ticket", "reply", "--data", cloud.dataFolder().string(),
                                                   tickets.at(0).at("id").get<std::string>(), "Ayşe'ye yanıt"});
    ASSERT_EQ(answer.wait(), 0);

    // Berk's: a contact and a ticket.
    meeting(*after_, {{"action", "addContact"}, {"email", deniz.email}});
    hv::test::accountReply(*after_, {{"action", "support"}, {"subject", "Berk'in talebi"}, {"message", "Berk yazdı"}});
    loadRealCore();
  }

  void SetUp() override {
    // Each window offers the invitation anew.
    nativeui::resetMeetingInvites();
    main = std::make_unique<nativeui::Main>(false);
    // The first refresh starts as the window is loaded.
    auto loaded = std::make_shared<bool>(false);
    main->root.Loaded([loaded](auto&&, auto&&) { *loaded = true; });
    ASSERT_TRUE(waitFor([&] { return *loaded && !account().accountBusy; }));
    account().accountTimer.Stop();
    ASSERT_TRUE(waitFor([&] { return !main->parts().notifications.updateChecking; }));
    main->parts().notifications.updateTimer.Stop();
    // The case before signed the core out.
    if (!account().signedIn) signIn(*before_);
    ASSERT_TRUE(account().signedIn);
    ASSERT_EQ(nativeui::toUtf8(nativeui::findControl<ui::TextBlock>(main->root, u"SignedInName").Text()),
              before_->name);
  }

  void TearDown() override {
    if (main && account().signedIn) signOut();
    closeMain(main);
    nativeui::releaseMeetings();
  }

  static json meeting(hv::test::GoogleUser const& user, json const& request) {
    return hv::test::meetingReply(&user, request);
  }
  static bool waitFor(std::function<bool()> const& done, std::chrono::milliseconds limit = 60s) {
    return uitest::pumpUntil(done, limit);
  }
  nativeui::AccountPanel& account() { return main->parts().account; }

  // The login page, as the person's own browser sends it: the program's
  // window for it cannot start here, so it offers the address.
  void signIn(hv::test::GoogleUser const& user) {
    ASSERT_TRUE(waitFor([&] { return !account().accountBusy; }));
    main->loginAccount();
    ASSERT_TRUE(waitFor([&] { return account().loginPending && !nativeui::loginAddress().empty(); }));
    auto const address = nativeui::toUtf8(nativeui::loginAddress());
    auto const hash = address.find('#');
    ASSERT_NE(hash, std::string::npos) << address;
    auto const reply = hv::test::completeLoginPage(hv::test::CloudServer::shared(), address.substr(hash + 1), user.email);
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_TRUE(waitFor([&] { return account().signedIn && !account().loginPending; }));
    if (account().accountFlyout) account().accountFlyout.Hide();
    ASSERT_TRUE(waitFor([&] { return !account().accountBusy; }));
  }

  // "Google hesabından çıkış" in the account flyout; returns as soon as the
  // sign-out has come back, before the refresh that follows it.
  void signOut() {
    ASSERT_TRUE(waitFor([&] { return !account().accountBusy; }));
    main->showAccount(false);
    auto button = buttonIn(account().accountFlyout.Content(), u"Google hesabından çıkış");
    ASSERT_TRUE(button);
    ASSERT_TRUE(button.IsEnabled());
    uitest::click(main->window, button);
    ASSERT_TRUE(waitFor([&] { return !account().signedIn; }));
  }

  std::shared_ptr<nativeui::Meeting> page() {
    for (auto const& meeting : nativeui::meetingWindows)
      if (!meeting->closed && !meeting->desktopCall) return meeting;
    return nullptr;
  }

  // Every text the window holds (shown or hidden), its open flyouts and its
  // open dialog: a name on an avatar, a typed text and a button's words too.
  std::u16string everything() {
    std::vector<ui::DependencyObject> tops{main->root};
    if (account().accountFlyout && account().accountFlyout.IsOpen()) tops.push_back(account().accountFlyout.Content());
    auto const& bellFlyout = main->parts().notifications.notificationsFlyout;
    if (bellFlyout && bellFlyout.IsOpen()) tops.push_back(bellFlyout.Content());
    if (auto dialog = openDialog(main->window)) tops.push_back(dialog);
    std::u16string all;
    for (auto const& top : tops)
      for (auto const& d : descendants(top)) {
        if (auto text = d.try_as<ui::TextBlock>()) all += std::u16string(text.Text()) + u"\n";
        if (auto box = d.try_as<ui::TextBox>()) all += std::u16string(box.Text()) + u"\n";
        if (auto picture = d.try_as<ui::PersonPicture>()) all += std::u16string(picture.DisplayName()) + u"\n";
        if (auto button = d.try_as<ui::Button>()) {
          auto const content = button.Content();
          if (content && !content.try_as<ui::UIElement>()) all += ui::unbox_value_or<ui::hstring>(content, u"") + u"\n";
        }
      }
    return all;
  }
  // Nothing of the account before, anywhere in the window.
  void expectNothingOfBefore(char const* when) {
    auto const all = everything();
    EXPECT_EQ(all.find(kBeforeMark), std::u16string::npos) << when << ":\n" << nativeui::toUtf8(all);
    for (auto const& email : beforeEmails_)
      EXPECT_EQ(all.find(email), std::u16string::npos) << when << ": " << nativeui::toUtf8(email);
  }

  // Opens the case's page as its user would and waits for the account's
  // item on it.
  void openPage(Page which) {
    switch (which) {
      case Page::support:
        main->showSupport();
        ASSERT_TRUE(waitFor([&] { return everything().find(u"Ayşe'ye yanıt") != std::u16string::npos; }));
        break;
      case Page::contacts:
      case Page::messenger:
      case Page::meetings: {
        if (which == Page::meetings) {
          // The invitation's "Daveti görüntüleyin": the page with its room.
          main->openMeetings(nativeui::fromUtf8(invitationRoom()), false, false);
        } else {
          main->openMeetingPage(which == Page::contacts ? u"contacts" : u"messenger");
        }
        ASSERT_TRUE(page());
        // No meeting browser runs here, which would fetch the people: the
        // card's fetch as its "Yeniden dene" runs it.
        page()->loadContacts();
        ASSERT_TRUE(waitFor([&] { return page()->contacts.contactsLoaded && !page()->contacts.contactsLoading; }));
        ASSERT_GT(page()->contacts.peopleList.Items().Size(), 0u);
        if (which == Page::messenger) {
          if (page()->chat.chatTimer) page()->chat.chatTimer.Stop();
          page()->chat.openChat(cemilUid(), u"Cemil Ayşenin Kişisi");
          ASSERT_TRUE(waitFor([&] { return page()->chat.chatPanel.Items().Size() > 0 && !page()->chat.chatPollInFlight; }));
        }
        if (which == Page::meetings) {
          EXPECT_FALSE(page()->call.inviteCode.empty());
        }
        break;
      }
      case Page::notifications:
        main->showNotifications(nullptr);
        ASSERT_TRUE(waitFor([&] { return everything().find(u"Ayşe ile görüşme") != std::u16string::npos; }));
        break;
      case Page::accountPanel:
        main->showAccount(true);
        ASSERT_TRUE(nativeui::supportSubjectBox);
        nativeui::supportSubjectBox.Text(u"Ayşe'nin taslağı");
        ASSERT_TRUE(waitFor([&] { return everything().find(u"Ayşe'nin talebi") != std::u16string::npos; }));
        break;
    }
    uitest::drain();
  }

  std::string invitationRoom() {
    for (auto const& entry : account().accountState.value("notifications", json::array()))
      if (entry.value("kind", "") == "meeting") return entry.value("room", "");
    return {};
  }
  std::string cemilUid() {
    for (auto const& contact : page()->contacts.directory.value("contacts", json::array()))
      if (contact.value("name", "").find("Cemil") != std::string::npos) return contact.value("id", "");
    return {};
  }

  // A fetch of the page that the back end answers only after a while: its
  // reply comes back once the account has signed out.
  void sendALateRequest(Page which) {
    auto& cloud = hv::test::CloudServer::shared();
    cloud.reset();
    cloud.addFault({{"prefix", "/functions/halvioMeeting"}, {"delayMs", 6000}});
    if (which == Page::messenger) {
      page()->chat.pollChat();
      ASSERT_TRUE(page()->chat.chatPollInFlight);
    } else {
      page()->loadContacts();
      ASSERT_TRUE(page()->contacts.contactsLoading);
    }
    ASSERT_TRUE(waitFor([&] {
      for (auto const& request : cloud.recentRequests())
        if (request.value("target", "").starts_with("/functions/halvioMeeting")) return true;
      return false;
    }));
  }

  // What can still be opened of the page, after the sign-out.
  void expectNothingToOpen(Page which) {
    switch (which) {
      case Page::support:
        EXPECT_FALSE(buttonIn(main->root, u"Talebi görüntüle  ›"));
        EXPECT_EQ(main->parts().support.supportPage.Visibility(), ui::Visibility::Visible);
        EXPECT_TRUE(hasText(main->parts().support.supportList, u"Google girişi gerekli"));
        break;
      case Page::contacts:
      case Page::messenger:
      case Page::meetings: {
        auto const meeting = page();
        EXPECT_EQ(meeting->layout.root.Visibility(), ui::Visibility::Visible);
        EXPECT_EQ(meeting->contacts.peopleList.Items().Size(), 0u);
        EXPECT_EQ(meeting->contacts.groupsPanel.Children().Size(), 0u);
        EXPECT_EQ(meeting->contacts.directory, json::object());
        EXPECT_TRUE(hasText(meeting->layout.root, nativeui::kSignInText));
        EXPECT_EQ(meeting->chat.chatPanel.Items().Size(), 0u);
        EXPECT_TRUE(meeting->chat.chatConversation.empty());
        EXPECT_TRUE(meeting->call.inviteCode.empty());
        EXPECT_EQ(ui::AutomationProperties::GetName(meeting->call.callButton), u"Görüşme başlat");
        break;
      }
      case Page::notifications:
      case Page::accountPanel:
        break;
    }
    EXPECT_FALSE(nativeui::meetingInvitePopup());
    // Its unread notifications lit the bell; an update would light it too.
    if (!main->parts().notifications.updateState.value("Available", false)) {
      EXPECT_FALSE(main->parts().notifications.bells.dot);
    }
    EXPECT_EQ(account().supportDraft.subject, u"");
    // The bell and the account flyout, opened now, have nothing of it.
    main->showNotifications(nullptr);
    EXPECT_TRUE(hasText(main->parts().notifications.notificationsFlyout.Content(), u"Yeni bildirim yok."));
    expectNothingOfBefore("the bell's flyout");
    main->parts().notifications.notificationsFlyout.Hide();
    main->showAccount(true);
    EXPECT_TRUE(hasText(account().accountFlyout.Content(), u"Halvio kullanmak için Google hesabınızla giriş yapın."));
    expectNothingOfBefore("the account flyout");
    account().accountFlyout.Hide();
    uitest::drain();
  }

  // The next account's items, once signed in.
  void expectTheNextAccount(Page which) {
    switch (which) {
      case Page::support:
        EXPECT_TRUE(waitFor([&] { return everything().find(u"Berk'in talebi") != std::u16string::npos; }));
        break;
      case Page::contacts:
      case Page::messenger:
      case Page::meetings:
        EXPECT_TRUE(waitFor([&] { return page()->contacts.contactsLoaded && !page()->contacts.contactsLoading; }));
        EXPECT_EQ(page()->contacts.directory.value("contacts", json::array()).size(), 1u);
        EXPECT_EQ(page()->contacts.peopleList.Items().Size(), 1u);
        EXPECT_NE(page()->contacts.directory.dump().find("Deniz Berkin"), std::string::npos);
        break;
      case Page::notifications:
        main->showNotifications(nullptr);
        EXPECT_TRUE(hasText(main->parts().notifications.notificationsFlyout.Content(), u"Yeni bildirim yok."));
        break;
      case Page::accountPanel:
        main->showAccount(true);
        EXPECT_TRUE(nativeui::supportSubjectBox && nativeui::supportSubjectBox.Text().empty());
        EXPECT_TRUE(waitFor([&] { return everything().find(u"Berk'in talebi") != std::u16string::npos; }));
        break;
    }
  }

  static inline hv::test::GoogleUser* before_ = nullptr;
  static inline hv::test::GoogleUser* after_ = nullptr;
  static inline std::vector<std::u16string> beforeEmails_;
  static inline std::string conversation_;
  std::unique_ptr<nativeui::Main> main;
};

TEST_P(SignOutEndToEndTest, ThePageEmptiesAtOnceAndTheNextAccountSeesOnlyItsOwn) {
  Case const c = GetParam();
  openPage(c.page);
  if (HasFatalFailure()) return;
  auto const asked = std::chrono::steady_clock::now();
  if (c.lateReply) sendALateRequest(c.page);
  if (HasFatalFailure()) return;

  signOut();
  if (HasFatalFailure()) return;
  expectNothingOfBefore("at the sign-out");
  if (c.lateReply && std::chrono::steady_clock::now() - asked >= 6s)
    std::cout << "The sign-out took longer than the reply's delay: the reply was not late.\n";

  // The reply to the request made before, and the refresh, come back.
  joinJobs();
  uitest::drain();
  ASSERT_TRUE(waitFor([&] { return !account().accountBusy; }));
  expectNothingOfBefore("after the late reply");
  expectNothingToOpen(c.page);

  signIn(*after_);
  if (HasFatalFailure()) return;
  expectTheNextAccount(c.page);
  expectNothingOfBefore("signed in as the next account");
}

INSTANTIATE_TEST_SUITE_P(EachPage, SignOutEndToEndTest,
                         testing::Values(Case{Page::support, "Support", false}, Case{Page::contacts, "Contacts", true},
                                         Case{Page::messenger, "Messenger", true},
                                         Case{Page::meetings, "Meetings", false},
                                         Case{Page::notifications, "Notifications", false},
                                         Case{Page::accountPanel, "AccountPanel", false}),
                         [](testing::TestParamInfo<Case> const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace accounttest
