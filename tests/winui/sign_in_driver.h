#pragma once
// Driving the program's Google sign-in on a desktop as a person does: the
// program probe steered by commands, the login page found in its window's
// picture and typed into with xdotool. Shared by the sign-in tests and the
// sign-in benchmark.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/desktop_session.h"
#include "support/temp_folder.h"

namespace hv::test {

namespace signin_detail {
using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr uid_t kOrdinaryUser = 65534;  // "nobody": no home, no rights of its own
inline constexpr char kPassword[] = "parola-1234";

inline bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Files an ordinary user's program can read: the back end's configuration
// and CA, copied out of the test's private folder.
inline fs::path readableConfig(fs::path const& folder) {
  auto& cloud = CloudServer::shared();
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

class SignInProgram {
 public:
  SignInProgram(fs::path const& folder, std::string const& display, bool ordinaryUser,
          std::vector<std::string> extraEnvironment = {})
      : child("/usr/bin/env", arguments(folder, display, ordinaryUser, std::move(extraEnvironment))) {
    child.expect("started", 60s);
  }
  ~SignInProgram() {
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
    if (!reply.value("ok", false)) throw std::runtime_error("click " + target + ": " + reply.dump());
  }
  json waitFor(std::function<bool(json const&)> const& done, std::chrono::milliseconds limit = 120s,
               std::chrono::milliseconds poll = 200ms) {
    auto const end = std::chrono::steady_clock::now() + limit;
    json last = state();
    while (!done(last) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(poll);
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
    command.push_back(binaryPath("halvio-meeting-program-probe"));
    return command;
  }
  ChildProcess child;
};

inline json loginOf(json const& state) { return state.value("login", json::object()); }

inline bool mentions(json const& texts, std::string const& wanted) {
  if (!texts.is_array()) return false;
  return std::any_of(texts.begin(), texts.end(),
                     [&](json const& t) { return t.get<std::string>().find(wanted) != std::string::npos; });
}

// The blue "Giriş yap" button's centre in the window, found in its
// picture (the page's layout may vary; the button's colour does not).
inline void xdotool(std::string const& display, std::vector<std::string> const& arguments) {
std::vector<std::string> command = {"DISPLAY=" + display, "xdotool"};
command.insert(command.end(), arguments.begin(), arguments.end());
programOutput(command);
}

inline std::optional<std::pair<int, int>> submitButton(std::string const& display, fs::path const& folder,
                                                     unsigned long window) {
  fs::path const picture = folder / "login-window.rgb";
  std::string const size = programOutput(
      {"sh", "-c", "import -display \"$1\" -window \"$2\" png:- | convert png:- -depth 8 -format '%w %h\\n' -write info:- rgb:\"$3\"",
       "sh", display, std::to_string(window), picture.string()});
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
// False when the page shows no button. The last step, submitLoginPage, is
// apart so that it can be timed.
inline bool fillLoginPage(std::string const& display, fs::path const& folder, unsigned long window,
                        std::string const& email) {
  std::string const id = std::to_string(window);
  std::optional<std::pair<int, int>> button;
  for (int i = 0; i < 300 && !(button = submitButton(display, folder, window)); ++i) std::this_thread::sleep_for(100ms);
  if (!button) return false;
  auto const type = [&](std::vector<std::string> const& arguments) { xdotool(display, arguments); };
  type({"windowactivate", "--sync", id});
  type({"mousemove", "--window", id, "4", std::to_string(button->second / 3), "click", "1"});
  type({"key", "--clearmodifiers", "Tab"});
  type({"type", "--delay", "30", email});
  type({"mousemove", "--window", id, std::to_string(button->first), std::to_string(button->second), "click", "1"});
  type({"type", "--delay", "30", kPassword});
  return true;
}

// The confirmation ticked and Enter pressed in the password field.
inline void submitLoginPage(std::string const& display) { xdotool(display, {"key", "Tab", "space", "shift+Tab", "Return"}); }

}  // namespace signin_detail

using signin_detail::fillLoginPage;
using signin_detail::kOrdinaryUser;
using signin_detail::kPassword;
using signin_detail::loginOf;
using signin_detail::mentions;
using signin_detail::processGone;
using signin_detail::SignInProgram;
using signin_detail::submitLoginPage;

// Whether the back end has been asked for the page's sign-in state: the
// page's script has run and its form is about to be shown.
inline bool loginPageAskedForState() {
  for (auto const& request : CloudServer::shared().recentRequests())
    if (request.value("target", "") == "/login/state") return true;
  return false;
}

}  // namespace hv::test
