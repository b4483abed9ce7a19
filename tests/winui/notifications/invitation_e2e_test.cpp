// A meeting invitation end to end: the main window with the real core library
// signed in to the local back end. An invitation added in the back end is
// offered at the next refresh; "Reddet" marks it read there; the flyout then
// lists it as read.
#include <gmock/gmock.h>

#include "account/account.h"
#include "account_fixture.h"
#include "cloud/account_store.h"
#include "common.h"
#include "google_users.h"
#include "notifications/invite_popup.h"
#include "shell/jobs.h"
#include "signed_in_core.h"
#include "support/cloud_server.h"
#include "ui_test_support.h"

using nlohmann::json;

namespace accounttest {
namespace {

class InvitationEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    user_ = new hv::test::GoogleUser(storeNewSignIn("Davetli Kişi"));
    loadRealCore();
  }
  void TearDown() override {
    if (!main) return;
    main->window.Close();
    uitest::pumpUntil([&] { return main->closing.load(); });
    joinJobs();
    uitest::drain();
    main.reset();
  }
  bool waitFor(std::function<bool()> const& done) { return uitest::pumpUntil(done, std::chrono::seconds(30)); }
  void tick() {
    main->refreshAccount();
    ASSERT_TRUE(waitFor([&] { return !main->parts().account.accountBusy; }));
  }
  static json notificationsOf(hv::test::GoogleUser const& user) {
    hv::test::signInAs(&user);
    return hv::callAccount({{"action", "profile"}}).at("notifications");
  }

  static inline hv::test::GoogleUser* user_ = nullptr;
  std::unique_ptr<nativeui::Main> main;
};

TEST_F(InvitationEndToEndTest, AnInvitationShowsAtTheNextRefreshAndDecliningMarksItRead) {
  main = std::make_unique<nativeui::Main>(false);
  ASSERT_TRUE(waitFor([&] { return main->parts().account.signedIn && !main->parts().account.accountBusy; }));
  main->parts().account.accountTimer.Stop();
  main->parts().notifications.updateTimer.Stop();
  EXPECT_FALSE(nativeui::meetingInvitePopup());

  std::string const room = "00112233445566778899aabb";
  hv::test::CloudServer::shared().control(
      "POST", "/control/notification",
      {{"uid", user_->uid}, {"id", "davet-1"}, {"kind", "meeting"}, {"room", room}, {"groupName", "Proje Ekibi"}});
  tick();
  auto popup = nativeui::meetingInvitePopup();
  ASSERT_TRUE(popup);
  EXPECT_TRUE(hasText(popup, u"Proje Ekibi"));
  auto decline = buttonIn(popup, u"Reddet");
  ASSERT_TRUE(decline);
  ASSERT_TRUE(waitFor([&] { return decline.ActualWidth() > 0; }));
  uitest::click(main->window, decline);
  ASSERT_TRUE(waitFor([&] { return !nativeui::meetingInvitePopup() && !main->parts().account.accountBusy; }));

  auto const stored = notificationsOf(*user_);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["id"], "davet-1");
  EXPECT_EQ(stored[0]["read"], true);
  // The next refresh brings the read mark; nothing is offered again.
  tick();
  EXPECT_FALSE(nativeui::meetingInvitePopup());
  ASSERT_TRUE(main->parts().account.accountState["notifications"].is_array());
  EXPECT_EQ(main->parts().account.accountState["notifications"][0]["read"], true);
}

}  // namespace
}  // namespace accounttest
