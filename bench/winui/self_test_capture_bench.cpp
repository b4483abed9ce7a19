// The self-test's capture of the main window's page at 1584 × 992, next to
// the floor: a bare QWidget::grab of the same window plus QImage::save,
// measured in the same run, alternately, median of each.
#include <stdlib.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QPixmap>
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
#include "self_test/self_test.h"
#include "shell/command_line.h"
#include "support/child_process.h"
#include "support/program_arguments.h"
#include "support/temp_folder.h"
#include "ui/detail/window_impl.h"
#include "ui/ui.h"

namespace {

using hv::bench::median;
using hv::bench::ms;

using Clock = std::chrono::steady_clock;
char const* const kUsage = "usage: self_test_capture_bench [RUNS]";

// Spins the Qt event loop, sleeping until events arrive, until a callback run inside processEvents
// sets the flag; the flag is taken by reference so that change is seen on the next check.
void pump(bool const& done) {
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace

int main(int argc, char** argv) {
  hv::test::checkArguments(argc, argv, kUsage, 0, 1);
  // At least three runs are kept, so an argument of 1 becomes 3; without an argument there are 15.
  int const runs = argc > 1 ? std::max(3, hv::test::integerArgument(argv[1], kUsage)) : 15;
  hv::test::flushEveryLine();
  // A platform the caller already chose is kept; offscreen is only the default, and it is set
  // before ui::Application is built.
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("HALVIO_HIGH_CONTRAST", "0", 1);
  std::filesystem::path const out = hv::test::makeTempFolder("halvio-capture-bench");
  // The capture's relative file name lands in this folder, which is where info() later reads
  // cpp-bench.png from.
  nativeui::setCommandLine({"--ui-smoke-output=" + out.string()});

  ui::Application app(argc, argv);
  std::ifstream file(hv::test::binaryPath("Main.xaml"), std::ios::binary);
  std::string const markup((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto root = nativeui::loadXaml(nativeui::fromUtf8(markup)).as<ui::FrameworkElement>();
  ui::Window window;
  window.AppWindow().Resize({1584, 992});
  bool loaded = false;
  root.Loaded([&](auto&&, auto&&) { loaded = true; });
  window.Content(root);
  window.Activate();
  // The grab below needs the page laid out, so nothing is timed until the root's Loaded event has
  // fired.
  pump(loaded);
  // The floor grabs this top-level widget directly, the same window the capture draws.
  QWidget* top = ui::detail::impl_of<ui::detail::WindowImpl>(window)->top;

  // What one hop through the UI queue costs here, as the capture makes four.
  {
    // Twenty awaited hops in a row; the elapsed time divided by 20 gives the mean cost of one hop.
    auto hops = [](ui::DispatcherQueue queue) -> ui::IAsyncAction {
      for (int i = 0; i < 20; ++i) co_await ui::resume_foreground(queue);
    };
    auto t0 = Clock::now();
    auto action = hops(window.DispatcherQueue());
    bool finished = false;
    action.Completed([&](auto&&, auto&&) { finished = true; });
    pump(finished);
    std::printf("one hop through the UI queue %8.3f ms (mean of 20)\n", ms(Clock::now() - t0) / 20);
  }
  std::vector<double> capture, floor;
  QString const floorPath = QString::fromStdString((out / "floor.png").string());
  // The loop runs runs + 1 times because the first pass is a warm-up, so each vector ends with
  // exactly runs samples.
  for (int i = 0; i <= runs; ++i) {
    auto t0 = Clock::now();
    // The floor's time covers the grab, the conversion to QImage, PNG encoding and the write to
    // disk.
    QImage const image = top->grab(top->rect()).toImage();
    bool const saved = image.save(floorPath, "PNG");
    auto t1 = Clock::now();

    auto t2 = Clock::now();
    auto action = nativeui::saveElementPng(root, u"cpp-bench.png");
    bool finished = false;
    action.Completed([&](auto&&, auto&&) { finished = true; });
    pump(finished);
    auto t3 = Clock::now();
    action.GetResults();
    // The floor's result is checked only after the capture has also run, so a failed save still
    // ends the bench before its sample is kept.
    if (!saved) {
      std::fprintf(stderr, "the floor's save failed\n");
      return 1;
    }
    if (i == 0) continue;  // warm-up
    floor.push_back(ms(t1 - t0));
    capture.push_back(ms(t3 - t2));
  }
  // These are the sizes of the files written by the last pass, because each pass overwrites the
  // same two names.
  auto const info = [&](char const* name) { return static_cast<unsigned long long>(std::filesystem::file_size(out / name)); };
  std::printf("1584 x 992 main window page, median of %d runs each, alternating:\n", runs);
  std::printf("  floor: QWidget::grab + QImage::save   %8.1f ms (%llu bytes)\n", median(floor), info("floor.png"));
  std::printf("  saveElementPng (96 DPI, RGBA, rename) %8.1f ms (%llu bytes)\n", median(capture), info("cpp-bench.png"));
  // Above 1.50 the goal is missed, but the exit status stays 0; only the printed figure shows it.
  std::printf("  ratio                                 %8.2f (goal <= 1.50)\n", median(capture) / median(floor));
  window.Close();
  // Cleanup failures are swallowed through the error_code instead of throwing after the results
  // are printed.
  std::error_code ignored;
  std::filesystem::remove_all(out, ignored);
  return 0;
}
