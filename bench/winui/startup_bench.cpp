// The desktop program's launch under Xvfb, from exec to its main window
// settled on the screen, against the floor: a minimal Qt 6 Widgets program
// (startup_floor) that shows and paints one window of the same size.
// Both are timed the same way from outside: the benchmark watches the X
// server's damage on the root window, so the first frame is the first
// drawing either program puts on the (otherwise idle) screen, whatever the
// program says about itself. As a first frame may still change (a layout
// that settles, text that arrives), the headline is the settled screen: the
// time to the last change before the screen stays still for 500 ms; the first
// drawing is reported beside it. Rounds are paired and alternate which of the
// two goes first.
//
// Halvio starts in three ways: later start (its own back end with an
// existing data folder, the usual launch), first start (a fresh data folder,
// the back end makes its certificates) and with a back end already running
// (HALVIO_CLOUD_CONFIG). Halvio's own start-up marks (HALVIO_STARTUP_TIMES)
// are printed as medians after exec, to show where the time goes.
//
//   startup_bench [rounds] [--first-frames FOLDER] [--program FOLDER] [--against FOLDER]   (default 7 rounds)
//
// --program takes Halvio, its core and back end from another folder (an
// earlier build, say); --against times a second build in the same rounds,
// each of its pairs right after the same pair of the first, so that two
// builds are compared in one sitting.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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
using Clock = std::chrono::steady_clock;

constexpr auto kLaunchLimit = std::chrono::seconds(120);

int64_t monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The screen seen from outside: damage anywhere on the root window, which on
// a server without a compositor includes every window's drawing.
class ScreenWatch {
 public:
  explicit ScreenWatch(std::string const& display) {
    display_ = XOpenDisplay(display.c_str());
    if (!display_) throw std::runtime_error("cannot open " + display);
    int error = 0;
    if (!XDamageQueryExtension(display_, &damageEvent_, &error)) throw std::runtime_error("no DAMAGE extension");
    root_ = DefaultRootWindow(display_);
    damage_ = XDamageCreate(display_, root_, XDamageReportNonEmpty);
    XSync(display_, False);
  }
  ~ScreenWatch() {
    XDamageDestroy(display_, damage_);
    XCloseDisplay(display_);
  }

  // Waits until no top-level window is viewable (the last program's windows
  // are gone), then forgets all damage so far.
  void settle() {
    auto const deadline = Clock::now() + std::chrono::seconds(30);
    while (viewableWindows() > 0) {
      if (Clock::now() > deadline) throw std::runtime_error("a window of the last program stayed on the screen");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XDamageSubtract(display_, damage_, None, None);
    XSync(display_, True);
  }

  // The monotonic time at which the first damage after settle() arrives.
  int64_t waitFirstFrame() {
    auto const frame = nextFrame(kLaunchLimit);
    if (!frame) throw std::runtime_error("no frame within the limit");
    return *frame;
  }

  // The time of the last frame before the screen stayed still for `quiet`,
  // or nothing when it kept changing for `limit`.
  std::optional<int64_t> waitStill(int64_t lastFrame, std::chrono::milliseconds quiet, std::chrono::seconds limit) {
    auto const deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      auto const frame = nextFrame(quiet);
      if (!frame) return lastFrame;
      lastFrame = *frame;
    }
    return std::nullopt;
  }

 private:
  // The arrival of the next damage within `wait`, forgetting it so that the
  // following one is reported too.
  std::optional<int64_t> nextFrame(Clock::duration wait) {
    auto const deadline = Clock::now() + wait;
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == damageEvent_ + XDamageNotify) {
          int64_t const at = monotonicNow();
          XDamageSubtract(display_, damage_, None, None);
          return at;
        }
      }
      auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd ready{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&ready, 1, int(std::min<int64_t>(left, 1000)));
    }
  }

 public:

  // The whole screen as a binary PPM, for a person to look at the frame.
  void save(fs::path const& file) {
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, root_, &attributes);
    XImage* image = XGetImage(display_, root_, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return;
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << image->width << ' ' << image->height << "\n255\n";
    for (int y = 0; y < image->height; ++y)
      for (int x = 0; x < image->width; ++x) {
        unsigned long const pixel = XGetPixel(image, x, y);
        char const rgb[3] = {char((pixel >> 16) & 0xff), char((pixel >> 8) & 0xff), char(pixel & 0xff)};
        out.write(rgb, 3);
      }
    XDestroyImage(image);
  }

 private:
  int viewableWindows() {
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root_, &rootReturn, &parent, &children, &count)) return 0;
    int viewable = 0;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable) ++viewable;
    }
    if (children) XFree(children);
    return viewable;
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  Damage damage_ = 0;
  int damageEvent_ = 0;
};

void finish(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

template <class F>
void waitFor(F const& done, char const* what) {
  auto const deadline = Clock::now() + kLaunchLimit;
  while (!done()) {
    if (Clock::now() > deadline) throw std::runtime_error(std::string("timed out: ") + what);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// One launch: milliseconds from exec to the first frame, and Halvio's marks
// (milliseconds after exec) when it wrote them.
struct Launch {
  double firstFrame = 0;
  // To the last frame before the screen stayed still for 500 ms; 0 when it
  // did not within 10 s.
  double stillFrame = 0;
  std::map<std::string, double> marks;
};

class Bench {
 public:
  Bench(std::string display, std::optional<fs::path> frames, std::optional<fs::path> const& program,
        std::optional<fs::path> const& against)
      : display_(std::move(display)), frames_(std::move(frames)), screen_(display_) {
    copyProgram(program, folder_);
    if (against) {
      fs::create_directories(folder_ / "against");
      copyProgram(against, folder_ / "against");
    }
    fs::create_directories(folder_ / "run");
    fs::permissions(folder_ / "run", fs::perms::owner_all);
  }
  ~Bench() { fs::remove_all(folder_); }

  std::vector<std::string> environment(fs::path const& home) const {
    return {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (folder_ / "run").string(), "PATH=/usr/bin:/bin",
            "DISPLAY=" + display_};
  }

  Launch floor(std::string const& name) {
    return launch(hv::test::binaryPath("startup_floor"), environment(folder_ / "floor-home"), std::nullopt, name);
  }

  // build 0 is this build (or --program), 1 the --against one.
  Launch program(fs::path const& home, bool withCloud, std::string const& name, int build = 0) {
    fs::create_directories(home);
    fs::path const times = folder_ / "times.json";
    fs::remove(times);
    auto env = environment(home);
    if (withCloud) env.push_back("HALVIO_CLOUD_CONFIG=" + hv::test::CloudServer::shared().configPath().string());
    env.push_back("HALVIO_STARTUP_TIMES=" + times.string());
    return launch(((build == 0 ? folder_ : folder_ / "against") / "Halvio").string(), env, times, name);
  }

  fs::path const folder_ = hv::test::makeTempFolder("halvio-startup-bench");

 private:
  static void copyProgram(std::optional<fs::path> const& from, fs::path const& to) {
    for (char const* name :
         {"Halvio", "Halvio.Core.so", "halvio-cloud", "Main.xaml", "Files.xaml", "Halvio.png", "version.json"}) {
      fs::path const file = from ? *from / name : fs::path(hv::test::binaryPath(name));
      if (fs::exists(file)) fs::copy_file(file, to / name);
    }
  }

  Launch launch(std::string const& program, std::vector<std::string> const& env, std::optional<fs::path> times,
                std::string const& name) {
    screen_.settle();
    int64_t const start = monotonicNow();
    pid_t const pid = hv::test::spawnProgram(program, {}, env);
    Launch result;
    try {
      int64_t const frame = screen_.waitFirstFrame();
      result.firstFrame = double(frame - start) / 1e6;
      if (frames_) screen_.save(*frames_ / (name + ".ppm"));
      if (auto const still = screen_.waitStill(frame, std::chrono::milliseconds(500), std::chrono::seconds(10)))
        result.stillFrame = double(*still - start) / 1e6;
      if (frames_) screen_.save(*frames_ / (name + "-still.ppm"));
      if (times) {
        waitFor([&] { return fs::exists(*times) && fs::file_size(*times) > 0; }, "Halvio's start-up marks");
        std::ifstream file(*times);
        nlohmann::json const marks = nlohmann::json::parse(file);
        for (auto const& [mark, at] : marks.items()) result.marks[mark] = double(at.get<int64_t>() - start) / 1e6;
      }
    } catch (...) {
      finish(pid);
      throw;
    }
    finish(pid);
    return result;
  }

  std::string display_;
  std::optional<fs::path> frames_;
  ScreenWatch screen_;
};

struct Scenario {
  explicit Scenario(char const* name) : name(name) {}

  char const* name;
  std::vector<double> floor, halvio, ratios, floorStill, halvioStill, stillRatios;
  std::map<std::string, std::vector<double>> marks;

  void add(Launch const& floorRun, Launch const& halvioRun) {
    floor.push_back(floorRun.firstFrame);
    halvio.push_back(halvioRun.firstFrame);
    ratios.push_back(halvioRun.firstFrame / floorRun.firstFrame);
    if (floorRun.stillFrame > 0 && halvioRun.stillFrame > 0) {
      floorStill.push_back(floorRun.stillFrame);
      halvioStill.push_back(halvioRun.stillFrame);
      stillRatios.push_back(halvioRun.stillFrame / floorRun.stillFrame);
    }
    for (auto const& [mark, at] : halvioRun.marks) marks[mark].push_back(at);
  }

  void report() const {
    // The settled screen is what a person waits for; the first drawing is
    // only when the window began to appear.
    std::printf("%-26s settled (the last change before 500 ms of stillness, %zu of %zu pairs): Halvio %.1f ms | "
                "floor %.1f ms | ratio of medians %.2fx | median of paired ratios %.2fx\n",
                name, halvioStill.size(), halvio.size(), median(halvioStill), median(floorStill),
                median(halvioStill) / std::max(1e-9, median(floorStill)), median(stillRatios));
    std::printf("%-26s first drawing: Halvio %7.1f ms | floor %6.1f ms | ratio of medians %.2fx | median of paired "
                "ratios %.2fx\n",
                "", median(halvio), median(floor), median(halvio) / median(floor), median(ratios));
    std::vector<std::pair<double, std::string>> ordered;
    for (auto const& [mark, values] : marks) ordered.emplace_back(median(values), mark);
    std::sort(ordered.begin(), ordered.end());
    std::printf("%-26s marks after exec:", "");
    for (auto const& [at, mark] : ordered) std::printf(" %s %.0f", mark.c_str(), at);
    std::printf(" | first drawing %.0f | settled %.0f\n", median(halvio), median(halvioStill));
  }
};

void printLoad(char const* when) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
  char const* const usage =
      "usage: startup_bench [rounds] [--first-frames FOLDER] [--program FOLDER] [--against FOLDER]\n"
      "Times the desktop program's launch under Xvfb from exec to its first frame on the screen, paired with a\n"
      "minimal Qt 6 window program timed the same way; --first-frames keeps each first frame as a PPM picture;\n"
      "--program takes Halvio, Halvio.Core.so and halvio-cloud from FOLDER instead of this build; --against\n"
      "also times the build in FOLDER, each of its pairs right after the same pair of this build.";
  hv::test::checkArguments(argc, argv, usage, 0, 7);
  hv::test::flushEveryLine();
  int rounds = 7;
  std::optional<fs::path> frames, program, against;
  for (int i = 1; i < argc; ++i) {
    std::string const argument = argv[i];
    if (argument == "--first-frames") {
      if (i + 1 >= argc) hv::test::usageError(usage, "--first-frames needs a folder");
      frames = argv[++i];
      fs::create_directories(*frames);
    } else if (argument == "--program" || argument == "--against") {
      if (i + 1 >= argc) hv::test::usageError(usage, argument + " needs a folder");
      (argument == "--program" ? program : against) = argv[++i];
    } else {
      rounds = std::max(1, hv::test::integerArgument(argv[i], usage));
    }
  }
  try {
    printLoad("at the start");
    hv::test::CloudServer::shared();
    hv::test::XvfbServer xvfb(1920, 1080);
    Bench bench(xvfb.display(), frames, program, against);
    int const builds = against ? 2 : 1;

    // Warm the page cache for the programs and the back end's data folder
    // of the later starts; each build has its own homes.
    auto home = [&](char const* name, int build) {
      return bench.folder_ / (name + std::string(build ? "-against" : ""));
    };
    bench.floor("warm-floor");
    for (int build = 0; build < builds; ++build) {
      bench.program(home("home-usual", build), false, "warm-halvio", build);
      bench.program(home("home-warm-running", build), true, "warm-running", build);
    }

    std::vector<Scenario> later, first, running;
    for (int build = 0; build < builds; ++build) {
      later.emplace_back(build ? "later start, --against" : "later start (usual)");
      first.emplace_back(build ? "first start, --against" : "first start");
      running.emplace_back(build ? "back end running, --against" : "back end already running");
    }
    for (int round = 0; round < rounds; ++round) {
      int pair = 0;
      auto paired = [&](Scenario& scenario, auto&& halvio) {
        std::string const suffix = std::string("-") + std::to_string(round);
        Launch floorRun, halvioRun;
        // The order alternates, so neither side always runs on a cache the
        // other just warmed.
        if ((round + pair++) % 2 == 0) {
          floorRun = bench.floor("floor" + suffix);
          halvioRun = halvio(suffix);
        } else {
          halvioRun = halvio(suffix);
          floorRun = bench.floor("floor" + suffix);
        }
        scenario.add(floorRun, halvioRun);
      };
      for (int build = 0; build < builds; ++build) {
        std::string const tag = build ? "-against" : "";
        paired(later[build], [&](std::string const& s) {
          return bench.program(home("home-usual", build), false, "halvio-later" + tag + s, build);
        });
      }
      for (int build = 0; build < builds; ++build) {
        std::string const tag = build ? "-against" : "";
        paired(first[build], [&](std::string const& s) {
          return bench.program(home(("home-first" + s).c_str(), build), false, "halvio-first" + tag + s, build);
        });
      }
      for (int build = 0; build < builds; ++build) {
        std::string const tag = build ? "-against" : "";
        paired(running[build], [&](std::string const& s) {
          return bench.program(home("home-running", build), true, "halvio-running" + tag + s, build);
        });
      }
    }
    std::printf("startup_bench: exec to the settled screen and to the first drawing, medians of %d paired rounds, Xvfb "
                "1920x1080\n",
                rounds);
    for (auto const* scenarios : {&later, &first, &running})
      for (auto const& scenario : *scenarios) scenario.report();
    printLoad("at the end");
    return 0;
  } catch (std::exception const& error) {
    std::fprintf(stderr, "startup_bench: %s\n", error.what());
    return 1;
  }
}
