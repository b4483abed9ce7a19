// The desktop program's start under Xvfb: from exec to the main window's
// first Loaded, split into binding the core, the local back end (first start
// with a fresh data folder, later start, or one already running), building
// the window and, inside that, hv_host. The peer, in the same run: the UI
// layer's demo from exec to its Home page rendered to a PNG file.
//
//   startup_bench [runs]     (default 5)
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/program_arguments.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;

int64_t monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double ms(int64_t ns) { return double(ns) / 1e6; }

template <class F>
void waitFor(F const& done, char const* what) {
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(std::string("timed out: ") + what);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

int finish(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

struct Split {
  double total, exec, binding, backEnd, application, launch, window, host, shown;
};

class Bench {
 public:
  explicit Bench(std::string display) : display_(std::move(display)) {
    for (char const* name : {"Halvio", "Halvio.Core.so", "halvio-cloud", "Main.xaml"})
      fs::copy_file(hv::test::binaryPath(name), folder_ / name);
    fs::create_directories(folder_ / "run");
    fs::permissions(folder_ / "run", fs::perms::owner_all);
  }
  ~Bench() { fs::remove_all(folder_); }

  std::vector<std::string> environment(fs::path const& home, bool withCloud) const {
    std::vector<std::string> env = {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (folder_ / "run").string(),
                                    "PATH=/usr/bin:/bin", "DISPLAY=" + display_};
    if (withCloud) env.push_back("HALVIO_CLOUD_CONFIG=" + hv::test::CloudServer::shared().configPath().string());
    return env;
  }

  // One start of the program with its own HOME; stopped once its window is laid out.
  Split program(fs::path const& home, bool withCloud) {
    fs::create_directories(home);
    fs::path const times = folder_ / "times.json";
    fs::remove(times);
    auto env = environment(home, withCloud);
    env.push_back("HALVIO_STARTUP_TIMES=" + times.string());
    int64_t const start = monotonicNow();
    pid_t const pid = hv::test::spawnProgram((folder_ / "Halvio").string(), {}, env);
    waitFor([&] { return fs::exists(times) && fs::file_size(times) > 0; }, "Loaded");
    int64_t const seen = monotonicNow();
    std::ifstream file(times);
    auto const marks = nlohmann::json::parse(file);
    finish(pid);
    auto at = [&](char const* name) { return marks.at(name).get<int64_t>(); };
    (void)seen;
    return {ms(at("loaded") - start),
            ms(at("entry") - start),
            ms(at("bound") - at("entry")),
            ms(at("backEndReady") - at("backEndStart")),
            ms(at("applicationReady") - at("backEndReady")),
            ms(at("launched") - at("applicationReady")),
            ms(at("windowReady") - at("windowStart")),
            ms(at("hostReady") - at("hostStart")),
            ms(at("loaded") - at("windowReady"))};
  }

  // The demo from exec to its Home page written as a picture.
  double demo() {
    fs::path const picture = folder_ / "demo.png";
    fs::remove(picture);
    int64_t const start = monotonicNow();
    pid_t const pid = hv::test::spawnProgram(hv::test::binaryPath("halvio-ui-demo"), {"--screenshot", picture.string()},
                            environment(folder_ / "demo-home", false));
    waitFor([&] { return fs::exists(picture); }, "demo picture");
    int64_t const seen = monotonicNow();
    finish(pid);
    return ms(seen - start);
  }

  fs::path const folder_ = hv::test::makeTempFolder("halvio-startup-bench");

 private:
  std::string display_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void report(char const* name, std::vector<Split> const& runs, double peer) {
  auto field = [&](double Split::*member) {
    std::vector<double> values;
    for (auto const& run : runs) values.push_back(run.*member);
    return median(values);
  };
  std::printf(
      "%-34s total %7.1f ms (%.2fx demo) | exec to main %5.1f | binding %5.1f | back end %6.1f | Qt start %5.1f | "
      "to launch %5.1f | window %6.1f (hv_host %5.1f) | to Loaded %5.1f\n",
      name, field(&Split::total), field(&Split::total) / peer, field(&Split::exec), field(&Split::binding),
      field(&Split::backEnd), field(&Split::application), field(&Split::launch), field(&Split::window),
      field(&Split::host), field(&Split::shown));
}

}  // namespace

int main(int argc, char** argv) {
  char const* const usage =
      "usage: startup_bench [runs]\nTimes the desktop program's start under Xvfb, step by step, next to the UI layer "
      "demo.";
  hv::test::checkArguments(argc, argv, usage, 0, 1);
  hv::test::flushEveryLine();
  int const runs = argc > 1 ? std::max(1, hv::test::integerArgument(argv[1], usage)) : 5;
  try {
    hv::test::CloudServer::shared();
    hv::test::XvfbServer xvfb(1920, 1080);
    Bench bench(xvfb.display());

    // Warm the page cache for both programs first.
    bench.demo();
    bench.program(bench.folder_ / "warm", true);

    std::vector<double> demo;
    std::vector<Split> running, first, later;
    for (int i = 0; i < runs; ++i) {
      demo.push_back(bench.demo());
      running.push_back(bench.program(bench.folder_ / "home-running", true));
      fs::path const fresh = bench.folder_ / ("home-first-" + std::to_string(i));
      first.push_back(bench.program(fresh, false));
      later.push_back(bench.program(fresh, false));
    }
    double const peer = median(demo);
    std::printf("startup_bench: medians of %d runs under Xvfb 1920x1080\n", runs);
    std::printf("%-34s total %7.1f ms\n", "layer demo, exec to Home rendered", peer);
    report("Halvio, back end already running", running, peer);
    report("Halvio, back end first start", first, peer);
    report("Halvio, back end later start", later, peer);
    return 0;
  } catch (std::exception const& error) {
    std::fprintf(stderr, "startup_bench: %s\n", error.what());
    return 1;
  }
}
