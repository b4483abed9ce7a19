#pragma once
// A program of the meeting tests in a process of its own (the probe): the
// program's start-up and window, signed in with its own account, steered by
// clicks; and the camera files and colour checks that tell whose picture a
// tile shows. The probe can be started inside a network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/account_store.h"
#include "google_users.h"
#include "support/child_process.h"

namespace hv::test {

namespace fs = std::filesystem;
using nlohmann::json;

struct Rgb {
  double r, g, b;
};

// A camera file whose picture is two flat colours, split down the middle
// (side by side) or across it (one above the other).
inline fs::path writeTwoColourCamera(fs::path const& folder, Rgb first, Rgb second, bool sideBySide) {
  fs::create_directories(folder);
  int const width = 640, height = 360;
  auto yuv = [](Rgb c) {
    double const y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    double const u = 128 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b;
    double const v = 128 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b;
    auto byte = [](double x) { return static_cast<char>(std::lround(std::clamp(x, 0.0, 255.0))); };
    return std::array<char, 3>{byte(y), byte(u), byte(v)};
  };
  auto const a = yuv(first), b = yuv(second);
  auto inFirst = [&](int x, int y) { return sideBySide ? x < width / 2 : y < height / 2; };
  std::string frame;
  for (int plane = 0; plane < 3; ++plane) {
    int const step = plane == 0 ? 1 : 2;
    for (int y = 0; y < height; y += step)
      for (int x = 0; x < width; x += step) frame += inFirst(x, y) ? a[plane] : b[plane];
  }
  auto const path = folder / "camera.y4m";
  std::ofstream out(path, std::ios::binary);
  out << "YUV4MPEG2 W" << width << " H" << height << " F15:1 Ip A1:1 C420jpeg\n";
  for (int i = 0; i < 15; ++i) out << "FRAME\n" << frame;
  return path;
}

inline json pageOf(json const& state) { return state.value("page", json::object()); }

inline bool reddish(json const& c) { return c[0].get<double>() > c[2].get<double>() + 60; }
inline bool bluish(json const& c) { return c[2].get<double>() > c[0].get<double>() + 60; }
inline bool yellowish(json const& c) { return c[0].get<double>() > c[2].get<double>() + 60 && c[1].get<double>() > c[2].get<double>() + 60; }
inline bool cyanish(json const& c) { return c[2].get<double>() > c[0].get<double>() + 60 && c[1].get<double>() > c[0].get<double>() + 60; }

// Ali's camera: red beside blue. Ayşe's: yellow above cyan.
inline bool showsAli(json const& tile) { return tile.contains("left") && reddish(tile["left"]) && bluish(tile["right"]); }
inline bool showsAyse(json const& tile) { return tile.contains("top") && yellowish(tile["top"]) && cyanish(tile["bottom"]); }

// The saved account of a program whose per-user folder is `local`: saved
// here (this process reads its own folder only) and copied there with the
// key that protects it.
inline void saveAccountFor(fs::path const& local, hv::test::GoogleUser const& user) {
  std::lock_guard lock(hv::accountMutex);
  hv::accountRecord = user.record();
  hv::accountLoaded = true;
  hv::saveAccount();
  fs::path const saved = hv::accountPath().parent_path();
  fs::create_directories(local / "Halvio");
  for (char const* name : {"google-account.bin", "data-protection.key"})
    fs::copy_file(saved / name, local / "Halvio" / name, fs::copy_options::overwrite_existing);
}

// The probe in a program folder of the test's own, where its start-up
// files go instead of beside the build's programs. A hard link where the
// folders share a file system: the executable is large.
inline fs::path copyOfProbe(fs::path const& folder) {
  fs::path const program = folder / "program";
  fs::create_directories(program);
  for (char const* name : {"halvio-meeting-program-probe", "Halvio.Core.so", "Main.xaml", "Files.xaml", "Update.sh"}) {
    std::error_code linked;
    // A program started again in the same folder finds its files there.
    if (fs::exists(program / name, linked) && fs::equivalent(hv::test::binaryPath(name), program / name, linked)) continue;
    fs::create_hard_link(hv::test::binaryPath(name), program / name, linked);
    if (linked) fs::copy_file(hv::test::binaryPath(name), program / name, fs::copy_options::overwrite_existing);
  }
  return program / "halvio-meeting-program-probe";
}

class Program {
 public:
  // launcher: a command line the probe runs under ("ip netns exec NAME"), or none.
  Program(fs::path const& folder, hv::test::GoogleUser const& user, std::string const& display, fs::path const& camera,
          std::vector<std::string> const& launcher = {})
      : child(launcher.empty() ? "/usr/bin/env" : launcher.front(), commandLine(launcher, folder, user, display, camera)) {
    child.expect("started", std::chrono::seconds(60));
  }
  ~Program() {
    try {
      if (!ended) child.writeLine("quit");
      for (int i = 0; !ended && i < 300 && child.readLine(std::chrono::milliseconds(100)); ++i) {
      }
    } catch (...) {
    }
    child.kill(SIGKILL);
    child.wait();
  }
  // Closes the program's window as its user does and waits until the
  // program has ended, its browser with it.
  void quit() {
    child.writeLine("quit");
    child.expect("ended", std::chrono::seconds(120));
    ended = true;
  }
  json command(std::string const& line) {
    child.writeLine(line);
    return json::parse("{" + child.expect("{", std::chrono::seconds(120)));
  }
  json state() { return command("state"); }
  json page() { return state().value("page", json::object()); }
  // A control that is about to appear (a dialog opening, a popup being laid
  // out) is clicked once it is there, as a user waits for it; the probe
  // clicks nothing while it answers an error.
  void click(std::string const& target) {
    json reply = command("click " + target);
    for (int i = 0; i < 150 && !reply.value("ok", false); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      reply = command("click " + target);
    }
    ASSERT_TRUE(reply.value("ok", false)) << target << ": " << reply.dump();
  }
  // Looks again every 200 ms until done holds for the state; the last one.
  json waitFor(std::function<bool(json const&)> const& done, std::chrono::seconds limit = std::chrono::seconds(90)) {
    auto const end = std::chrono::steady_clock::now() + limit;
    json last = state();
    while (!done(last) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      last = state();
    }
    return last;
  }
  // Joins the call it is invited to, as the invited user does: first the
  // device dialog's preview (only a page that may use its devices offers
  // loopback candidates), then "Katıl" on the invitation's popup. Its page
  // once it is in the call (or the last one seen).
  json acceptInvitation() {
    click("camera");
    click("dialog:Önizlemeyi başlat");
    click("dialog:Kapat");
    json const popup = waitFor([](json const& s) { return s.value("popup", false); });
    EXPECT_TRUE(popup.value("popup", false)) << popup.dump();
    click("invite-accept");
    return waitFor([](json const& s) { return s.value("page", json::object()).value("joined", false); })
        .value("page", json::object());
  }

  static json tile(json const& page, std::string const& id) {
    for (auto const& t : page.value("tiles", json::array()))
      if (t.value("id", "") == id) return t;
    return json::object();
  }

 private:
  static std::vector<std::string> commandLine(std::vector<std::string> const& launcher, fs::path const& folder,
                                              hv::test::GoogleUser const& user, std::string const& display,
                                              fs::path const& camera) {
    std::vector<std::string> line;
    if (!launcher.empty()) {
      line.assign(launcher.begin() + 1, launcher.end());
      line.push_back("/usr/bin/env");
    }
    for (auto& argument : arguments(folder, user, display, camera)) line.push_back(std::move(argument));
    return line;
  }
  static std::vector<std::string> arguments(fs::path const& folder, hv::test::GoogleUser const& user,
                                            std::string const& display, fs::path const& camera) {
    fs::path const local = folder / "local", home = folder / "home", runtime = folder / "runtime";
    for (auto const& made : {local, home, runtime}) fs::create_directories(made);
    fs::permissions(runtime, fs::perms::owner_all);
    saveAccountFor(local, user);
    return {"LOCALAPPDATA=" + local.string(),
            "HOME=" + home.string(),
            "XDG_RUNTIME_DIR=" + runtime.string(),
            "DISPLAY=" + display,
            "QT_QPA_PLATFORM=xcb",
            "HALVIO_MEETING_TEST_CAMERA=" + camera.string(),
            copyOfProbe(folder).string()};
  }
  hv::test::ChildProcess child;
  bool ended = false;
};

}  // namespace hv::test
