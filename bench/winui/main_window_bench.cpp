// Times the main window against the UI layer it stands on, on Qt's
// offscreen platform, with the recording stand-in as the core (so no host is
// made and what is timed is the window's own work):
//  - construction until the window is loaded and laid out, against loading
//    and laying out the same Main.xaml bare in a window of the same size;
//  - one resize that crosses the 1100, 760 and 560 breakpoints (1584 -> 640
//    and back), against one that crosses none (1584 -> 1500 and back), and
//    the size events each raises, which must all have come by the time the
//    first settled pass ends.
#include <stdlib.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/support/figures.h"
#include "common.h"
#include "main_window/main_window.h"
#include "shell/core_library.h"
#include "shell/jobs.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/program_arguments.h"
#include "support/temp_folder.h"
#include "ui/ui.h"

namespace {

using hv::bench::median;
using hv::bench::ms;

using Clock = std::chrono::steady_clock;

void settle() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

void waitLoaded(ui::FrameworkElement const& root) {
  bool loaded = false;
  auto token = root.Loaded([&](auto&&, auto&&) { loaded = true; });
  while (!loaded) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  root.Loaded(token);
  settle();
}

std::u16string mainXaml() {
  std::ifstream file(nativeui::exeFolder() / "Main.xaml", std::ios::binary);
  return nativeui::fromUtf8(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
}

// The size events of the elements whose handlers do the responsive layout.
struct SizeEvents {
  int count = 0;
  std::vector<std::pair<ui::FrameworkElement, ui::event_token>> tokens;
  explicit SizeEvents(nativeui::Main& main) {
    for (auto const* name : {u"Cards", u"LocalCard", u"ConnectionContent", u"ConnectionHeader"}) {
      auto element = main.root.FindName(name).as<ui::FrameworkElement>();
      tokens.emplace_back(element, element.SizeChanged([this](auto&&, auto&&) { ++count; }));
    }
    tokens.emplace_back(main.root, main.root.SizeChanged([this](auto&&, auto&&) { ++count; }));
  }
  ~SizeEvents() {
    for (auto& [element, token] : tokens) element.SizeChanged(token);
  }
};

struct ResizeResult {
  double ms = 0;
  int events = 0;
  int late = 0;  // events after the settled pass
};

// Resizes and runs the event loop until a pass raises no size event.
ResizeResult resize(nativeui::Main& main, SizeEvents& events, int width) {
  int const before = events.count;
  auto const start = Clock::now();
  main.window.AppWindow().Resize({width, 992});
  int seen = -1;
  for (int pass = 0; pass < 50 && seen != events.count; ++pass) {
    seen = events.count;
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }
  ResizeResult result{ms(Clock::now() - start), events.count - before, 0};
  int const settled = events.count;
  settle();
  result.late = events.count - settled;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  char const* usage = "usage: main_window_bench [ROUNDS]";
  hv::test::checkArguments(argc, argv, usage, 0, 1);
  int const rounds = argc == 2 ? hv::test::integerArgument(argv[1], usage) : 15;
  if (rounds < 1) hv::test::usageError(usage);
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  auto const scratch = hv::test::makeTempFolder("halvio-main-bench");
  ::setenv("XDG_RUNTIME_DIR", scratch.c_str(), 1);
  ::setenv("HOME", scratch.c_str(), 1);
  ::setenv("HALVIO_HIGH_CONTRAST", "0", 1);
  hv::test::isolateUserFolders();
  coreLibrary = std::make_unique<CoreLibrary>(std::filesystem::path(hv::test::binaryPath("halvio-stub-core.so")));
  ui::Application application(argc, argv);
  std::u16string const markup = mainXaml();

  std::vector<double> bare, built;
  std::vector<ResizeResult> crossing, plain;
  for (int round = 0; round < rounds; ++round) {
    {
      auto const start = Clock::now();
      ui::Window window;
      nativeui::setupWindow(window, 1584, 992, u"Halvio");
      auto root = nativeui::loadXaml(markup);
      window.Content(root);
      window.Activate();
      waitLoaded(root);
      bare.push_back(ms(Clock::now() - start));
      window.Close();
      settle();
    }
    {
      auto const start = Clock::now();
      auto main = std::make_unique<nativeui::Main>(true);
      waitLoaded(main->root);
      built.push_back(ms(Clock::now() - start));
      {
        SizeEvents events(*main);
        plain.push_back(resize(*main, events, 1500));
        plain.push_back(resize(*main, events, 1584));
        crossing.push_back(resize(*main, events, 640));
        crossing.push_back(resize(*main, events, 1584));
      }
      main->window.Close();
      settle();
      joinJobs();
      main.reset();
      settle();
    }
  }

  auto times = [](std::vector<ResizeResult> const& r) {
    std::vector<double> v;
    for (auto const& x : r) v.push_back(x.ms);
    return v;
  };
  auto most = [](std::vector<ResizeResult> const& r, int ResizeResult::*field) {
    int m = 0;
    for (auto const& x : r) m = std::max(m, x.*field);
    return m;
  };
  double const bareMs = median(bare), builtMs = median(built);
  double const crossingMs = median(times(crossing)), plainMs = median(times(plain));
  std::printf("main window, %d rounds (medians)\n", rounds);
  std::printf("  bare Main.xaml load + layout   %8.2f ms\n", bareMs);
  std::printf("  Main construction (no host)    %8.2f ms   ratio %.2f (goal <= 1.5)\n", builtMs, builtMs / bareMs);
  std::printf("  resize without a breakpoint    %8.2f ms   size events <= %d, after settling %d\n", plainMs,
              most(plain, &ResizeResult::events), most(plain, &ResizeResult::late));
  std::printf("  resize across 1100/760/560     %8.2f ms   ratio %.2f (goal <= 2), size events <= %d, after settling %d\n",
              crossingMs, crossingMs / plainMs, most(crossing, &ResizeResult::events),
              most(crossing, &ResizeResult::late));
  std::filesystem::remove_all(scratch);
  return 0;
}
