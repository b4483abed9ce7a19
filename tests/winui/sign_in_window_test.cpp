// Signing in on a fresh machine as a person does it: the program started
// signed out on a desktop with a window manager, "Google ile giriş" clicked,
// the login page filled in the window that opened (typed into it, as a
// person types), the main window signed in. Once as root and once as an
// ordinary user (the program run under setpriv), whose browser keeps its
// sandbox. The back end's CA is its own: the page must come up without a
// certificate warning all the same.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <functional>
#include <thread>

#include "google_users.h"
#include "meeting_page_harness.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "sign_in_driver.h"
#include "meeting_program.h"
#include "support/desktop_session.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Network : testing::Environment {
  void SetUp() override { isolated = hv::test::enterLoopbackCloudNetwork(); }
  bool isolated = false;
};
auto* const network = static_cast<Network*>(testing::AddGlobalTestEnvironment(new Network));

using hv::test::kPassword;
using hv::test::loginOf;
using hv::test::mentions;
using hv::test::processGone;
using Program = hv::test::SignInProgram;

class SignInDesktop : public testing::Test {
 protected:
  void SetUp() override {
    if (!network->isolated) GTEST_SKIP() << "needs a network namespace of its own (root)";
    folder = hv::test::makeTempFolder("sign-in-window");
    xvfb = std::make_unique<hv::test::XvfbServer>(1366, 768);
    desktop = std::make_unique<hv::test::WindowManager>(xvfb->display());
  }
  void TearDown() override {
    program.reset();
    desktop.reset();
    xvfb.reset();
    if (!folder.empty()) hv::test::removeTempFolder(folder);
  }
  static bool pageAskedForState() { return hv::test::loginPageAskedForState(); }
  // Clicks "Google ile giriş" on the signed-out main window; the state once
  // the program's login window runs or could not be opened.
  json startSignIn() {
    json state = program->waitFor([](json const& s) {
      return s.value("window", false) && s.value("accountStatusShown", false);
    });
    EXPECT_FALSE(state.value("signedIn", true)) << state.dump();
    hv::test::CloudServer::shared().reset();
    // A click while the account's periodic refresh runs does nothing (the
    // account is busy); the person clicks again.
    for (int i = 0; i < 20; ++i) {
      program->click("sign-in");
      auto const started = [](json const& s) {
        return s.value("accountStatus", "") == "Google girişi bekleniyor…" || loginOf(s).value("pending", false);
      };
      state = program->waitFor(started, 10s);
      if (started(state)) break;
    }
    return program->waitFor([](json const& s) {
      return loginOf(s).value("windowPid", -1) > 0 || !loginOf(s).value("problem", "").empty() ||
             s.value("dialogOpen", false);
    });
  }
  void fillLoginPage(unsigned long window, std::string const& email) {
    ASSERT_TRUE(hv::test::fillLoginPage(xvfb->display(), folder, window, email)) << "no sign-in button on the page";
    hv::test::submitLoginPage(xvfb->display());
  }

  fs::path folder;
  std::unique_ptr<hv::test::XvfbServer> xvfb;
  std::unique_ptr<hv::test::WindowManager> desktop;
  std::unique_ptr<Program> program;
};

class SignInWindowTest : public SignInDesktop, public testing::WithParamInterface<bool> {};
using SignInTroubleTest = SignInDesktop;

TEST_P(SignInWindowTest, GoogleSignInCompletesInTheProgramsOwnWindowWithoutACertificateWarning) {
  bool const ordinaryUser = GetParam();
  auto& cloud = hv::test::CloudServer::shared();
  auto const user = hv::test::newGoogleUser(cloud, ordinaryUser ? "Zeynep Kaya" : "Murat Demir");
  program = std::make_unique<Program>(folder, xvfb->display(), ordinaryUser);

  json state = startSignIn();
  ASSERT_GT(loginOf(state).value("windowPid", -1), 0) << state.dump();
  pid_t const browser = loginOf(state)["windowPid"].get<pid_t>();
  {
    // The browser trusts the back end's one key, and keeps its sandbox
    // unless it runs as root.
    std::ifstream in("/proc/" + std::to_string(browser) + "/cmdline", std::ios::binary);
    std::string const line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(line.find("--ignore-certificate-errors-spki-list="), std::string::npos);
    EXPECT_EQ(line.find("--no-sandbox") == std::string::npos, ordinaryUser);
  }
  std::string const address = loginOf(state).value("address", "");
  EXPECT_EQ(address.rfind(cloud.baseUrl() + "/login.html#", 0), 0u) << address;

  // The account panel, opened meanwhile, tells the sign-in is waiting and
  // offers the address.
  program->click("Account");
  state = program->waitFor([](json const& s) { return s.value("accountPanelOpen", false); });
  EXPECT_TRUE(mentions(state.value("accountPanel", json()), "Google girişi bekleniyor")) << state.dump();

  // The window on the user's desktop, listed as theirs, showing the page.
  std::vector<unsigned long> windows;
  std::vector<std::string> titles;
  for (int i = 0; i < 600; ++i) {
    windows = desktop->windowsOf(browser, true);
    if (!windows.empty()) {
      std::string const title = desktop->title(windows.front());
      if (titles.empty() || titles.back() != title) titles.push_back(title);
      if (title.find("Halvio giriş") != std::string::npos && pageAskedForState()) break;
    }
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_FALSE(windows.empty()) << "no window of the login browser";
  ASSERT_TRUE(pageAskedForState()) << ::testing::PrintToString(titles);
  for (auto const& title : titles) {
    EXPECT_EQ(title.find("Gizlilik"), std::string::npos) << title;
    EXPECT_EQ(title.find("Privacy"), std::string::npos) << title;
  }
  auto const clients = desktop->clients();
  EXPECT_TRUE(std::any_of(clients.begin(), clients.end(),
                          [&](unsigned long w) { return desktop->windowPid(w) == browser; }));

  // The person types into the page: e-mail, password, the confirmation,
  // and Enter in the password field.
  fillLoginPage(windows.front(), user.email);

  state = program->waitFor([](json const& s) { return s.value("signedIn", false); });
  ASSERT_TRUE(state.value("signedIn", false)) << state.dump() << cloud.recentRequests().dump();
  EXPECT_EQ(state.value("signedInName", ""), user.name);
  EXPECT_FALSE(state.value("accountStatusShown", true));
  // The panel left open shows the account, not the wait.
  if (state.value("accountPanelOpen", false)) {
    EXPECT_FALSE(mentions(state.value("accountPanel", json()), "bekleniyor")) << state.dump();
    EXPECT_TRUE(mentions(state.value("accountPanel", json()), user.name)) << state.dump();
  }
  // The login window is closed and its browser gone.
  EXPECT_EQ(loginOf(state).value("windowPid", 0), -1);
  for (int i = 0; i < 300 && !processGone(browser); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(processGone(browser));
}

INSTANTIATE_TEST_SUITE_P(AsRootAndAsAnOrdinaryUser, SignInWindowTest, testing::Values(false, true),
                         [](testing::TestParamInfo<bool> const& info) {
                           return info.param ? "OrdinaryUser" : "Root";
                         });

// No browser to show the page: the program says so, offers the address in
// the account panel and keeps waiting, so the user can finish the sign-in in
// any browser (here: the page's own requests, as that browser would send them).
TEST_F(SignInTroubleTest, WithoutABrowserTheAddressIsOfferedAndTheSignInCanBeFinishedElsewhere) {
  auto& cloud = hv::test::CloudServer::shared();
  auto const user = hv::test::newGoogleUser(cloud, "Deniz Uzak");
  program = std::make_unique<Program>(folder, xvfb->display(), false,
                                      std::vector<std::string>{"HALVIO_BROWSER=/nonexistent/chromium"});
  json state = startSignIn();
  EXPECT_THAT(loginOf(state).value("problem", ""), testing::HasSubstr("Google giriş sayfası açılamadı"));
  EXPECT_EQ(loginOf(state).value("windowPid", 0), -1);
  state = program->waitFor([](json const& s) { return s.value("accountPanelOpen", false); });
  ASSERT_TRUE(state.value("accountPanelOpen", false)) << state.dump();
  EXPECT_TRUE(mentions(state.value("accountPanel", json()), "Google girişi bekleniyor")) << state.dump();
  std::string const address = loginOf(state).value("address", "");
  auto const hash = address.find('#');
  ASSERT_NE(hash, std::string::npos) << address;
  auto const reply = hv::test::completeLoginPage(cloud, address.substr(hash + 1), user.email);
  ASSERT_EQ(reply.status, 200) << reply.body;
  state = program->waitFor([](json const& s) { return s.value("signedIn", false); });
  EXPECT_TRUE(state.value("signedIn", false)) << state.dump();
  EXPECT_EQ(state.value("signedInName", ""), user.name);
}

// The login window's browser killed before the page was filled in: the
// sign-in ends with a message, nothing of the browser is left, and a new
// sign-in opens a new window.
TEST_F(SignInTroubleTest, ABrowserKilledMidSignInEndsItCleanlyAndItCanBeTriedAgain) {
  program = std::make_unique<Program>(folder, xvfb->display(), false);
  json state = startSignIn();
  pid_t const first = loginOf(state).value("windowPid", -1);
  ASSERT_GT(first, 0) << state.dump();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  state = program->waitFor([](json const& s) { return !loginOf(s).value("pending", true); });
  ASSERT_FALSE(loginOf(state).value("pending", true)) << state.dump();
  EXPECT_EQ(loginOf(state).value("windowPid", 0), -1);
  EXPECT_TRUE(state.value("dialogOpen", false)) << state.dump();
  EXPECT_EQ(state.value("accountStatus", ""), "Google hesabıyla giriş yapın.");
  for (int i = 0; i < 300 && !processGone(first); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(processGone(first));

  EXPECT_TRUE(program->command("dismiss-dialog").value("ok", false));
  EXPECT_FALSE(program->waitFor([](json const& s) { return !s.value("dialogOpen", true); }).value("dialogOpen", true));
  state = startSignIn();
  pid_t const second = loginOf(state).value("windowPid", -1);
  EXPECT_GT(second, 0) << state.dump();
  EXPECT_NE(second, first);
}

using SignInThenContactsTest = SignInDesktop;

// A person makes an account on the login page and signs the program in with
// it through the program's own login window; at that moment they add
// someone who has had an account for a while, and that person adds them.
// Both additions succeed at the first try.
TEST_F(SignInThenContactsTest, AnAccountSignedInAMomentAgoAddsAndIsAddedAtTheFirstTry) {
  auto& cloud = hv::test::CloudServer::shared();
  auto const ali = hv::test::newGoogleUser(cloud, "Ali Eski");
  auto older = std::make_unique<hv::test::Program>(
      folder / "ali", ali, xvfb->display(),
      hv::test::writeTwoColourCamera(folder / "ali", {220, 40, 40}, {40, 40, 220}, true));
  ASSERT_TRUE(older->waitFor([](json const& s) { return s.value("signedIn", false); })["signedIn"]);

  // The login page's own request when "Hesap oluştur ve giriş yap" is pressed.
  std::string const email = "yeni-" + hv::randomHex(4) + "@example.com";
  auto const made = hv::test::rawRequest(
      "POST", cloud.baseUrl() + "/login/register",
      json{{"email", email}, {"password", kPassword}, {"name", "Yeni Kişi"}}.dump(), cloud.caFile());
  ASSERT_EQ(made.status, 200) << made.body;
  program = std::make_unique<Program>(folder / "new", xvfb->display(), false);
  json state = startSignIn();
  ASSERT_GT(loginOf(state).value("windowPid", -1), 0) << state.dump();
  pid_t const browser = loginOf(state)["windowPid"].get<pid_t>();
  std::vector<unsigned long> windows;
  for (int i = 0; i < 600; ++i) {
    windows = desktop->windowsOf(browser, true);
    if (!windows.empty() && desktop->title(windows.front()).find("Halvio giriş") != std::string::npos &&
        pageAskedForState())
      break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_FALSE(windows.empty()) << "no window of the login browser";
  fillLoginPage(windows.front(), email);
  state = program->waitFor([](json const& s) { return s.value("signedIn", false); }, 120s, 20ms);
  ASSERT_TRUE(state.value("signedIn", false)) << state.dump();

  // Typed into the contacts' search, which the add dialog starts with; a
  // refusal shows on the status line.
  auto const add = [](auto& who, std::string const& address) {
    who.click("Contacts");
    json typed = who.command("type ContactSearch " + address);
    for (int i = 0; i < 150 && !typed.value("ok", false); ++i) {
      std::this_thread::sleep_for(50ms);
      typed = who.command("type ContactSearch " + address);
    }
    EXPECT_TRUE(typed.value("ok", false)) << typed.dump();
    json const before = hv::test::pageOf(who.state());
    std::size_t const had = before.value("contacts", json::array()).size();
    who.click("AddPerson");
    who.click("question:Kişi ekle");
    return hv::test::pageOf(who.waitFor([&](json const& s) {
      return hv::test::pageOf(s).value("status", "") != before.value("status", "") ||
             hv::test::pageOf(s).value("contacts", json::array()).size() > had;
    }));
  };
  json const byNew = add(*program, ali.email);
  EXPECT_EQ(byNew.value("contacts", json::array()), json::array({ali.uid})) << byNew.dump();
  json const byOlder = add(*older, email);
  EXPECT_EQ(byOlder.value("contacts", json::array()).size(), 1u) << byOlder.dump();
  EXPECT_EQ(byOlder.value("status", ""), "") << byOlder.dump();
  older.reset();
}

}  // namespace
