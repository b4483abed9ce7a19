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

constexpr uid_t kOrdinaryUser = 65534;  // "nobody": no home, no rights of its own
constexpr char kPassword[] = "parola-1234";

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Files an ordinary user's program can read: the back end's configuration
// and CA, copied out of the test's private folder.
fs::path readableConfig(fs::path const& folder) {
  auto& cloud = hv::test::CloudServer::shared();
  fs::create_directories(folder);
  fs::copy_file(cloud.caFile(), folder / "ca.pem", fs::copy_options::overwrite_existing);
  json config = cloud.config();
  config["caFile"] = (folder / "ca.pem").string();
  std::ofstream(folder / "cloud.json") << config.dump();
  for (auto const& file : {folder / "ca.pem", folder / "cloud.json"})
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  return folder / "cloud.json";
}

class Program {
 public:
  Program(fs::path const& folder, std::string const& display, bool ordinaryUser,
          std::vector<std::string> extraEnvironment = {})
      : child("/usr/bin/env", arguments(folder, display, ordinaryUser, std::move(extraEnvironment))) {
    child.expect("started", 60s);
  }
  ~Program() {
    try {
      child.writeLine("quit");
      for (int i = 0; i < 300 && child.readLine(100ms); ++i) {
      }
    } catch (...) {
    }
    child.kill(SIGKILL);
    child.wait();
  }
  json command(std::string const& line) {
    child.writeLine(line);
    return json::parse("{" + child.expect("{", 120s));
  }
  json state() { return command("state"); }
  void click(std::string const& target) {
    json reply = command("click " + target);
    for (int i = 0; i < 150 && !reply.value("ok", false); ++i) {
      std::this_thread::sleep_for(200ms);
      reply = command("click " + target);
    }
    ASSERT_TRUE(reply.value("ok", false)) << target << ": " << reply.dump();
  }
  json waitFor(std::function<bool(json const&)> const& done, std::chrono::seconds limit = 120s) {
    auto const end = std::chrono::steady_clock::now() + limit;
    json last = state();
    while (!done(last) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(200ms);
      last = state();
    }
    return last;
  }

 private:
  static std::vector<std::string> arguments(fs::path const& folder, std::string const& display, bool ordinaryUser,
                                            std::vector<std::string> extra) {
    fs::path const local = folder / "local", home = folder / "home", runtime = folder / "runtime";
    for (auto const& made : {local, home, runtime}) fs::create_directories(made);
    fs::permissions(runtime, fs::perms::owner_all);
    std::vector<std::string> command = {"LOCALAPPDATA=" + local.string(), "HOME=" + home.string(),
                                        "XDG_RUNTIME_DIR=" + runtime.string(), "DISPLAY=" + display,
                                        "QT_QPA_PLATFORM=xcb",
                                        "HALVIO_CLOUD_CONFIG=" + readableConfig(folder / "cloud").string()};
    command.insert(command.end(), extra.begin(), extra.end());
    if (ordinaryUser) {
      fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
      for (auto const& owned : {local, home, runtime})
        if (::chown(owned.c_str(), kOrdinaryUser, kOrdinaryUser) != 0) throw std::runtime_error("chown");
      for (std::string part : {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"})
        command.push_back(part);
    }
    command.push_back(hv::test::binaryPath("halvio-meeting-program-probe"));
    return command;
  }
  hv::test::ChildProcess child;
};

json loginOf(json const& state) { return state.value("login", json::object()); }

bool mentions(json const& texts, std::string const& wanted) {
  if (!texts.is_array()) return false;
  return std::any_of(texts.begin(), texts.end(),
                     [&](json const& t) { return t.get<std::string>().find(wanted) != std::string::npos; });
}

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
    if (!folder.empty()) fs::remove_all(folder);
  }
  // Whether the back end has been asked for the page's sign-in state: the
  // page's script has run and its form is about to be shown.
  static bool pageAskedForState() {
    for (auto const& request : hv::test::CloudServer::shared().recentRequests())
      if (request.value("target", "") == "/login/state") return true;
    return false;
  }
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
  // The blue "Giriş yap" button's centre in the window, found in its
  // picture (the page's layout may vary; the button's colour does not).
  std::optional<std::pair<int, int>> submitButton(unsigned long window) {
    fs::path const picture = folder / "login-window.rgb";
    std::string const size = hv::test::programOutput(
        {"sh", "-c", "import -display \"$1\" -window \"$2\" png:- | convert png:- -depth 8 -format '%w %h\\n' -write info:- rgb:\"$3\"",
         "sh", xvfb->display(), std::to_string(window), picture.string()});
    int width = 0, height = 0;
    if (std::sscanf(size.c_str(), "%d %d", &width, &height) != 2 || width <= 0 || height <= 0) return std::nullopt;
    std::ifstream in(picture, std::ios::binary);
    std::string rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (rgb.size() < static_cast<std::size_t>(width) * height * 3) return std::nullopt;
    long sumX = 0, sumY = 0, count = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        auto const* p = reinterpret_cast<unsigned char const*>(rgb.data()) + (static_cast<std::size_t>(y) * width + x) * 3;
        if (std::abs(p[0] - 0x3b) < 6 && std::abs(p[1] - 0x82) < 6 && std::abs(p[2] - 0xf6) < 6) {
          sumX += x;
          sumY += y;
          ++count;
        }
      }
    if (count < 200) return std::nullopt;
    return std::pair<int, int>(static_cast<int>(sumX / count), static_cast<int>(sumY / count));
  }
  // E-mail: the first field after the page's start. The password: where a
  // click on the button puts the focus while the password is still missing
  // (the browser's own check of required fields). The confirmation: the
  // field after it.
  void fillLoginPage(unsigned long window, std::string const& email) {
    std::string const id = std::to_string(window);
    std::optional<std::pair<int, int>> button;
    for (int i = 0; i < 300 && !(button = submitButton(window)); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(button) << "no sign-in button on the page";
    type({"windowactivate", "--sync", id});
    type({"mousemove", "--window", id, "4", std::to_string(button->second / 3), "click", "1"});
    type({"key", "--clearmodifiers", "Tab"});
    type({"type", "--delay", "30", email});
    type({"mousemove", "--window", id, std::to_string(button->first), std::to_string(button->second), "click", "1"});
    type({"type", "--delay", "30", kPassword});
    type({"key", "Tab", "space", "shift+Tab", "Return"});
  }
  void type(std::vector<std::string> const& xdotool) {
    std::vector<std::string> command = {"DISPLAY=" + xvfb->display(), "xdotool"};
    command.insert(command.end(), xdotool.begin(), xdotool.end());
    hv::test::programOutput(command);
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
  auto const reply = hv::test::rawRequest(
      "POST", cloud.baseUrl() + "/login/complete",
      json{{"nonce", address.substr(hash + 1)}, {"email", user.email}, {"password", kPassword}, {"confirmed", true}}
          .dump(),
      cloud.caFile());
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

}  // namespace
