// The support centre end to end: the main window with the real core library
// signed in to the local back end. A ticket sent from the dialog is stored as
// typed, the administrator's answer shows after the next refresh, nobody else
// sees the ticket, and the back end's refusal reaches the user.
#include <gmock/gmock.h>
#include <sys/wait.h>

#include "account/account.h"
#include "account_fixture.h"
#include "cloud/account_store.h"
#include "common.h"
#include "google_users.h"
#include "shell/jobs.h"
#include "signed_in_core.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/temp_folder.h"
#include "ui_test_support.h"

using nlohmann::json;

namespace accounttest {
namespace {

class SupportEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    owner_ = new hv::test::GoogleUser(storeNewSignIn("Destek Sahibi"));
    other_ = new hv::test::GoogleUser(hv::test::newGoogleUser(hv::test::CloudServer::shared(), "Başka Kişi"));
    loadRealCore();
  }
  void TearDown() override { closeMain(main); }
  bool waitFor(std::function<bool()> const& done) { return uitest::pumpUntil(done, std::chrono::seconds(30)); }
  void tick() {
    main->refreshAccount();
    ASSERT_TRUE(waitFor([&] { return !main->parts().account.accountBusy; }));
  }
  // The tickets as the back end gives them to `user`.
  static json ticketsOf(hv::test::GoogleUser const& user) {
    hv::test::signInAs(&user);
    return hv::callAccount({{"action", "profile"}}).at("support");
  }

  static inline hv::test::GoogleUser* owner_ = nullptr;
  static inline hv::test::GoogleUser* other_ = nullptr;
  std::unique_ptr<nativeui::Main> main;
};

TEST_F(SupportEndToEndTest, ADialogTicketIsStoredAsTypedAndItsAnswerShows) {
  main = std::make_unique<nativeui::Main>(false);
  ASSERT_TRUE(waitFor([&] { return main->parts().account.signedIn && !main->parts().account.accountBusy; }));
  main->parts().account.accountTimer.Stop();
  main->showSupport();
  ASSERT_TRUE(main->parts().support.supportPage);

  main->createSupportTicket();
  ASSERT_TRUE(waitFor([&] { return static_cast<bool>(openDialog(main->window)); }));
  auto dialog = openDialog(main->window);
  auto const boxes = textBoxesIn(dialog);
  ASSERT_EQ(boxes.size(), 2u);
  std::u16string const subject = u"  Ses gelmiyor \U0001F600 ";
  std::u16string const message = u"Birinci satır\rİkinci satır  ";
  boxes[0].Text(subject);
  boxes[1].Text(message);
  uitest::drain();
  uitest::click(main->window, buttonIn(dialog, u"Talebi gönder"));
  ASSERT_TRUE(waitFor([&] { return !openDialog(main->window) && !main->parts().account.accountBusy && main->parts().account.accountStatus.size(); }));
  EXPECT_EQ(main->parts().account.accountStatus, u"İşlem tamamlandı.");
  ASSERT_TRUE(waitFor([&] { return !main->parts().account.accountBusy; }));

  auto const stored = ticketsOf(*owner_);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["subject"], nativeui::toUtf8(subject));
  EXPECT_EQ(stored[0]["message"], nativeui::toUtf8(message));
  EXPECT_EQ(ticketsOf(*other_), json::array());

  hv::test::ChildProcess answer("halvio-cloud", {"ticket", "reply", "--data",
                                                 hv::test::CloudServer::shared().dataFolder().string(),
                                                 stored[0]["id"].get<std::string>(), "Ses sürücüsü güncellendi."});
  ASSERT_EQ(answer.wait(), 0);
  tick();
  auto children = main->parts().support.supportList.Children();
  ASSERT_EQ(children.Size(), 2u);
  auto const texts = textsIn(children.GetAt(1));
  EXPECT_THAT(texts, testing::Contains(u"Yanıtlandı"));
  EXPECT_THAT(texts, testing::Contains(u"Ses sürücüsü güncellendi."));
  EXPECT_EQ(main->parts().support.supportCounts[2].Text(), u"1");

  // The back end refuses what the dialog would not let anyone type.
  main->sendAccount({{"action", "support"}, {"subject", std::string(121, 'a')}, {"message", "m"}});
  ASSERT_TRUE(waitFor([&] { return static_cast<bool>(openDialog(main->window)); }));
  EXPECT_EQ(ui::unbox_value<ui::hstring>(openDialog(main->window).Title()), u"İşlem tamamlanamadı");
  EXPECT_TRUE(hasText(openDialog(main->window), u"Konu en fazla 120 karakter olabilir."));
  EXPECT_EQ(ticketsOf(*owner_).size(), 1u);
}

}  // namespace
}  // namespace accounttest
