// UI-thread time of the main window's two frequent steps, over the scripted
// core on Qt's offscreen platform, with the peers measured in the same run
// and the same folder:
// - a sound switch change (the preference saved with fsync, the apply job
//   started) against one fsync'd 1 KB file write;
// - the five-second refresh of 100 recent computers (its UI-thread start and
//   its merge step) when nothing changed, against a full redraw of the cards.
//
//   connection_centre_bench [rounds]     (default 40)
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main_window/main_window.h"
#include "main_window/recent_computers.h"
#include "shell/core_library.h"
#include "shell/jobs.h"
#include "shell/settings_files.h"
#include "support/child_process.h"
#include "support/program_arguments.h"
#include "support/temp_folder.h"

namespace {

using nlohmann::json;

int64_t now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class Done>
void pump(Done const& done, char const* what) {
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(std::string("timed out: ") + what);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

template <class F>
F* stubFunction(char const* name) {
  return reinterpret_cast<F*>(::dlsym(coreLibrary->module, name));
}

// The peer: one 1 KB file written and flushed to disk.
double fsyncedWrite(std::filesystem::path const& path) {
  std::string const text(1024, 'x');
  int64_t const start = now();
  int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size()) || ::fsync(fd) != 0)
    throw std::runtime_error("peer write failed");
  ::close(fd);
  return double(now() - start) / 1e3;
}

std::vector<ui::ToggleSwitch> panelSwitches(ui::DependencyObject const& d) {
  std::vector<ui::ToggleSwitch> found;
  if (auto const toggle = d.try_as<ui::ToggleSwitch>()) found.push_back(toggle);
  for (int i = 0; i < ui::VisualTreeHelper::GetChildrenCount(d); ++i)
    for (auto const& t : panelSwitches(ui::VisualTreeHelper::GetChild(d, i))) found.push_back(t);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  char const* const usage =
      "usage: connection_centre_bench [rounds]\nTimes a sound switch change and a recent-computers refresh of the main "
      "window on the UI thread, next to an fsync'd write and a full redraw.";
  hv::test::checkArguments(argc, argv, usage, 0, 1);
  int const rounds = argc > 1 ? hv::test::integerArgument(argv[1], usage) : 40;
  if (rounds < 1) {
    std::fprintf(stderr, "%s\n", usage);
    return 2;
  }
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  auto const folder = hv::test::makeTempFolder("halvio-main-window-bench");
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  ::setenv("HOME", folder.c_str(), 1);
  setSettingsFolder(folder / "Halvio");
  std::filesystem::create_directories(folder / "Halvio");
  coreLibrary = std::make_unique<CoreLibrary>(hv::test::binaryPath("halvio-main-window-stub-core.so"));
  stubFunction<void(char const*, char const*)>("mwstub_reply")(
      "account", R"({"profile":{"email":"bench@example.com","name":"Bench"}})");

  int status = 0;
  {
    ui::Application application(argc, argv);
    auto main = std::make_unique<nativeui::Main>(false);
    main->parts().account.signedIn = true;
    main->parts().recent.historyTimer.Stop();
    pump([&] { return main->root.ActualWidth() > 0 && !main->parts().account.accountBusy; }, "window");

    // ---- a switch change
    main->showAudio();
    pump([&] { return main->parts().audio.localAudioFlyout.IsOpen(); }, "panel");
    auto const switches = panelSwitches(main->parts().audio.localAudioFlyout.Content().as<ui::DependencyObject>());
    std::vector<double> change, peer;
    for (int i = 0; i < rounds; ++i) {
      peer.push_back(fsyncedWrite(folder / "Halvio" / "peer.bin"));
      int64_t const start = now();
      switches.at(0).IsOn(!switches.at(0).IsOn());
      change.push_back(double(now() - start) / 1e3);
      pump([&] { return !main->parts().audio.audioApplying; }, "apply");
    }
    double const changeUs = median(change), peerUs = median(peer);
    std::printf("switch change (save with fsync, apply started): %.1f us; fsync'd 1 KB write: %.1f us; ratio %.2f "
                "(goal <= 2)\n",
                changeUs, peerUs, changeUs / peerUs);
    main->parts().audio.localAudioFlyout.Hide();

    // ---- a refresh over 100 cards
    json list = json::array();
    json devices = json::array();
    for (int i = 0; i < 100; ++i) {
      std::string id = std::to_string(100000000 + i);
      list.push_back({{"Alias", ""}, {"Id", id}, {"Name", "Bilgisayar " + std::to_string(i)}, {"Owner", "u"}});
      devices.push_back({{"Id", id}, {"Online", i % 3 == 0}, {"Owner", "u"}});
    }
    stubFunction<void(char const*, char const*)>("mwstub_reply")("devices", json{{"Devices", devices}}.dump().c_str());
    main->parts().recent.historyItems = list;
    main->renderHistory();
    std::vector<double> tick, redraw;
    for (int i = 0; i < rounds; ++i) {
      // The tick as the timer runs it: its start on the UI thread, then the
      // job and its merge step; the merge step is timed by itself again
      // (the wait that ran it also waited for the job).
      int64_t const start = now();
      main->refreshHistory();
      double const started = double(now() - start) / 1e3;
      pump([&] { return !main->parts().recent.historyRefreshing; }, "refresh");
      int64_t const mergeStart = now();
      nativeui::mergeDevices(main->parts().recent.historyItems, devices);
      main->renderHistory();
      tick.push_back(started + double(now() - mergeStart) / 1e3);

      // What every tick cost when the cards were rebuilt each time.
      main->parts().recent.History.Items().Clear();
      int64_t const redrawStart = now();
      main->renderHistory();
      redraw.push_back(double(now() - redrawStart) / 1e3);
    }
    double const tickUs = median(tick), redrawUs = median(redraw);
    std::printf("unchanged refresh of 100 cards: %.1f us; full redraw: %.1f us; ratio %.3f (goal <= 0.1)\n", tickUs,
                redrawUs, tickUs / redrawUs);
    if (changeUs > 2 * peerUs || tickUs > redrawUs / 10) status = 1;

    main->window.Close();
    pump([&] { return main->closing.load(); }, "close");
    joinJobs();
    main.reset();
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return status;
}
