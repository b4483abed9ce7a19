// A stored sign-in while the back end cannot be reached, end to end: the main
// window with the real core library, signed in to the local back end, whose
// configuration names the back end by an address its certificate does not
// carry. The person sees the one connection text, and is not shown as signed
// out: the stored sign-in stays, only the service is out of reach.
#include <gmock/gmock.h>

#include <fstream>

#include "account/account.h"
#include "account_fixture.h"
#include "cloud/account_store.h"
#include "common.h"
#include "google_users.h"
#include "shell/jobs.h"
#include "signed_in_core.h"
#include "support/cloud_server.h"
#include "ui_test_support.h"

using nlohmann::json;

namespace accounttest {
namespace {

constexpr char16_t kConnectionFailed[] = u"HTTPS bağlantısı başarısız / zaman aşımı.";

class UnreachedSignInTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Signed in while the back end was reached as its certificate names it.
    storeNewSignIn("Ulaşılamayan Kişi");
    // The program's core reaches the same server by an address of the same
    // computer that the certificate does not name.
    auto& cloud = hv::test::CloudServer::shared();
    json config = cloud.config();
    for (auto& [kind, host] : config["hosts"].items())
      host = "[::ffff:127.0.0.1]:" + std::to_string(cloud.port());
    config["caFile"] = cloud.caFile().string();
    auto const path = hv::test::isolateUserFolders() / "wrong-name-cloud.json";
    std::ofstream(path) << config.dump();
    ::setenv("HALVIO_CLOUD_CONFIG", path.c_str(), 1);
    loadRealCore();
  }
  void TearDown() override { closeMain(main); }
  bool waitFor(std::function<bool()> const& done) { return uitest::pumpUntil(done, std::chrono::seconds(30)); }
  ui::TextBlock text(char16_t const* name) { return nativeui::findControl<ui::TextBlock>(main->root, name); }
  static int logLinesWith(std::string const& text) {
    std::ifstream in(hv::test::isolateUserFolders() / "Halvio" / "Logs" / "native.log");
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
    return count;
  }

  std::unique_ptr<nativeui::Main> main;
};

TEST_F(UnreachedSignInTest, AWrongCertificateNameKeepsTheTextAndDoesNotShowThePersonSignedOut) {
  main = std::make_unique<nativeui::Main>(false);
  auto& account = main->parts().account;
  ASSERT_TRUE(waitFor([&] { return !account.accountError.empty() && !account.accountBusy; }));
  account.accountTimer.Stop();
  EXPECT_EQ(account.accountError, kConnectionFailed);
  EXPECT_GE(logLinesWith("sunucu sertifikası bu adı taşımıyor"), 1);
  // The sign-in is kept.
  EXPECT_TRUE(std::filesystem::exists(hv::accountPath()));

  // The header: the text, and nothing of the signed-out column.
  EXPECT_EQ(text(u"AccountStatus").Text(), kConnectionFailed);
  EXPECT_EQ(text(u"SignedInPresence").Text(), u"Profil güncel değil");
  EXPECT_EQ(text(u"SignedInName").Text(), u"Hesabınız");
  auto const accountButton = nativeui::findControl<ui::Button>(main->root, u"Account");
  EXPECT_EQ(ui::unbox_value<ui::hstring>(accountButton.Content()), u"Hesabım");
  EXPECT_EQ(accountButton.Visibility(), ui::Visibility::Visible);
  EXPECT_EQ(nativeui::findControl<ui::Button>(main->root, u"AccountGear").Visibility(), ui::Visibility::Collapsed);
  // The cards stay closed, saying why rather than asking for a sign-in.
  ASSERT_TRUE(nativeui::signInOverlay);
  EXPECT_EQ(nativeui::signInOverlay.Visibility(), ui::Visibility::Visible);
  EXPECT_TRUE(hasText(nativeui::signInOverlay, kConnectionFailed));
  EXPECT_FALSE(hasText(nativeui::signInOverlay, u"Google girişi gerekli"));
  auto const overlayButton = buttonIn(nativeui::signInOverlay, u"Google ile giriş");
  EXPECT_TRUE(!overlayButton || overlayButton.Visibility() == ui::Visibility::Collapsed);
  // The account panel warns and offers no new sign-in.
  main->showAccount(false);
  ASSERT_TRUE(account.accountFlyout);
  auto const content = account.accountFlyout.Content();
  EXPECT_FALSE(buttonIn(content, u"Google ile giriş"));
  bool warned = false;
  for (auto const& d : descendants(content))
    if (auto bar = d.try_as<ui::InfoBar>(); bar && bar.Message() == kConnectionFailed) warned = true;
  EXPECT_TRUE(warned);
  account.accountFlyout.Hide();
  // A second failing refresh changes nothing of it.
  main->refreshAccount();
  ASSERT_TRUE(waitFor([&] { return !account.accountBusy; }));
  EXPECT_EQ(text(u"AccountStatus").Text(), kConnectionFailed);
  EXPECT_NE(text(u"SignedInPresence").Text(), u"Giriş yapılmadı");
}

}  // namespace
}  // namespace accounttest
