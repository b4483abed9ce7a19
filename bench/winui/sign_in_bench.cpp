// The program's Google sign-in on a desktop, against the same login page
// loaded bare in the same browser with the same arguments, round by round
// in one run (the machine is shared: each round times both sides).
//
// Click: "Google ile giriş" clicked on the signed-out main window until the
// login window shows the page and its script has asked the back end for the
// sign-in's state. Floor: the browser started by hand on the same page
// until the same moment.
// Submit: Enter on the filled page until the main window is signed in.
// Floor: Enter on the bare page until the back end hands out the sign-in's
// token to a client asking for it without pause.
//
//   sign_in_bench [rounds]     (default 10; needs root: its own network)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/browser_process.h"
#include "support/program_arguments.h"
#include "google_users.h"
#include "meeting_page_harness.h"
#include "sign_in_driver.h"
#include "support/desktop_session.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <class F>
void waitFor(F const& done, char const* what, std::chrono::seconds limit = 120s) {
  auto const deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) throw std::runtime_error(std::string("timed out: ") + what);
    std::this_thread::sleep_for(2ms);
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The login window showing the page: its title and the page's first call.
unsigned long pageShown(hv::test::WindowManager& desktop, pid_t browser) {
  auto const windows = desktop.windowsOf(browser, true);
  if (windows.empty() || desktop.title(windows.front()).find("Halvio giriş") == std::string::npos) return 0;
  return hv::test::loginPageAskedForState() ? windows.front() : 0;
}

std::string trustedKeyOf(pid_t browser) {
  std::ifstream in("/proc/" + std::to_string(browser) + "/cmdline", std::ios::binary);
  std::string const line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string const flag = "--ignore-certificate-errors-spki-list=";
  auto const at = line.find(flag);
  if (at == std::string::npos) return {};
  return line.substr(at + flag.size(), line.find('\0', at) - at - flag.size());
}

struct Round {
  double click = 0, clickFloor = 0, submit = 0, submitFloor = 0;
};

// The program: click to page shown, Enter to signed in. Returns the key
// the program's browser trusts, for the floor.
std::string programRound(fs::path const& folder, std::string const& display, hv::test::WindowManager& desktop,
                         Round& round) {
  auto& cloud = hv::test::CloudServer::shared();
  auto const user = hv::test::newGoogleUser(cloud, "Ölçüm Kişisi");
  hv::test::SignInProgram program(folder, display, false);
  program.waitFor([](json const& s) { return s.value("window", false) && s.value("accountStatusShown", false); });
  cloud.reset();
  Clock::time_point clicked;
  json state;
  // A click while the account's periodic refresh runs does nothing; the
  // person clicks again (the last click is timed).
  for (int i = 0; i < 20; ++i) {
    clicked = Clock::now();
    program.click("sign-in");
    state = program.waitFor([](json const& s) { return hv::test::loginOf(s).value("windowPid", -1) > 0; }, 10s, 2ms);
    if (hv::test::loginOf(state).value("windowPid", -1) > 0) break;
  }
  pid_t const browser = hv::test::loginOf(state).value("windowPid", -1);
  if (browser <= 0) throw std::runtime_error("no login window: " + state.dump());
  std::string const key = trustedKeyOf(browser);
  unsigned long window = 0;
  waitFor([&] { return (window = pageShown(desktop, browser)) != 0; }, "program's login page");
  round.click = ms(Clock::now() - clicked);

  if (!hv::test::fillLoginPage(display, folder, window, user.email)) throw std::runtime_error("no button");
  auto const submitted = Clock::now();
  hv::test::submitLoginPage(display);
  state = program.waitFor([](json const& s) { return s.value("signedIn", false); }, 120s, 2ms);
  if (!state.value("signedIn", false)) throw std::runtime_error("not signed in: " + state.dump());
  round.submit = ms(Clock::now() - submitted);
  return key;
}

// The same page in the same browser with the login window's arguments,
// started directly on a sign-in the bench began itself.
void floorRound(fs::path const& folder, std::string const& display, hv::test::WindowManager& desktop,
                std::string const& key, Round& round) {
  auto& cloud = hv::test::CloudServer::shared();
  if (key.empty()) throw std::runtime_error("the login window trusts no key");
  auto const user = hv::test::newGoogleUser(cloud, "Ölçüm Kişisi");
  std::string const nonce = hv::newLoginNonce();
  hv::callFunction(
      "halvioLogin", {{"action", "start"}, {"nonce", nonce}, {"challenge", hv::loginChallenge(hv::loginVerifier(nonce))}},
      false);
  browser::LaunchOptions options;
  options.productFolder = folder;
  options.appUrl = cloud.baseUrl() + "/login.html#" + nonce;
  options.trustedServerKey = key;
  cloud.reset();
  auto const started = Clock::now();
  // Started as the program starts its login window (the same arguments),
  // with nobody on its DevTools pipe.
  browser::BrowserProcess process(options);
  pid_t const browser = process.pid();
  unsigned long window = 0;
  try {
    waitFor([&] { return (window = pageShown(desktop, browser)) != 0; }, "bare login page", 60s);
  } catch (std::exception const&) {
    std::string titles;
    for (auto w : desktop.windowsOf(browser, true)) titles += desktop.title(w) + "; ";
    throw std::runtime_error("bare login page not shown; windows: " + titles +
                             " asked: " + std::to_string(hv::test::loginPageAskedForState()));
  }
  round.clickFloor = ms(Clock::now() - started);
  if (!hv::test::fillLoginPage(display, folder, window, user.email)) throw std::runtime_error("no button");
  auto const submitted = Clock::now();
  hv::test::submitLoginPage(display);
  waitFor(
      [&] {
        auto const polled = hv::callFunction(
            "halvioLogin", {{"action", "poll"}, {"nonce", nonce}, {"verifier", hv::loginVerifier(nonce)}}, false);
        return polled.contains("token");
      },
      "bare sign-in at the back end");
  round.submitFloor = ms(Clock::now() - submitted);
  process.stop();
}

}  // namespace

int main(int argc, char** argv) {
  char const* const usage = "usage: sign_in_bench [ROUNDS]";
  hv::test::checkArguments(argc, argv, usage, 0, 1);
  int const rounds = argc > 1 ? std::max(1, hv::test::integerArgument(argv[1], usage)) : 10;
  if (!hv::test::enterLoopbackCloudNetwork()) {
    std::fprintf(stderr, "sign_in_bench needs a network of its own (run as root)\n");
    return 1;
  }
  fs::path const folder = hv::test::makeTempFolder("sign-in-bench");
  try {
    std::vector<Round> results;
    {
      hv::test::XvfbServer xvfb(1366, 768);
      hv::test::WindowManager desktop(xvfb.display());
      // The floor's browser is a child of this process, on the same desktop.
      ::setenv("DISPLAY", xvfb.display().c_str(), 1);
      for (int i = 0; i < rounds; ++i) {
        Round round;
        std::string const key =
            programRound(folder / ("program-" + std::to_string(i)), xvfb.display(), desktop, round);
        floorRound(folder / ("floor-" + std::to_string(i)), xvfb.display(), desktop, key, round);
        std::printf("round %d: click %.0f ms (floor %.0f), submit %.0f ms (floor %.0f)\n", i + 1, round.click,
                    round.clickFloor, round.submit, round.submitFloor);
        std::fflush(stdout);
        results.push_back(round);
      }
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    auto p50 = [&](double Round::*field) {
      std::vector<double> values;
      for (auto const& round : results) values.push_back(round.*field);
      return median(values);
    };
    double const click = p50(&Round::click), clickFloor = p50(&Round::clickFloor);
    double const submit = p50(&Round::submit), submitFloor = p50(&Round::submitFloor);
    std::printf("click -> login page shown: p50 %.0f ms, floor (bare page) %.0f ms, ratio %.2f (goal <= 1.5)\n",
                click, clickFloor, click / clickFloor);
    std::printf("submit -> signed in:       p50 %.0f ms, floor (back end done) %.0f ms, ratio %.2f (goal <= 1.5)\n",
                submit, submitFloor, submit / submitFloor);
  } catch (std::exception const& error) {
    std::fprintf(stderr, "sign_in_bench: %s\n", error.what());
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 1;
  }
  return 0;
}
