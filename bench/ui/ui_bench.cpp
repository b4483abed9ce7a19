// Times the UI layer where the program leans on it: building a large page
// from XAML and laying it out in a window, laying it out again after a
// resize, and rendering the 1584 x 992 main window to a PNG file.
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pages.h"
#include "support/program_arguments.h"
#include "ui/ui.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void settle() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

// 1,000 rows of a Grid holding a round border, a text and a button with an
// icon: 5,000 elements, in a list inside a scroll viewer.
std::u16string bigPage(int rows) {
  std::u16string x =
      u"<ScrollViewer xmlns='http://schemas.microsoft.com/winfx/2006/xaml/presentation'"
      u" xmlns:x='http://schemas.microsoft.com/winfx/2006/xaml'><StackPanel x:Name='List' Spacing='4' Margin='24'>";
  for (int i = 0; i < rows; ++i) {
    std::u16string n = ui::widen(std::to_string(i));
    x += u"<Grid ColumnSpacing='12' Background='#111A28' Padding='8'>"
         u"<Grid.ColumnDefinitions><ColumnDefinition Width='Auto'/><ColumnDefinition/><ColumnDefinition Width='Auto'/></Grid.ColumnDefinitions>"
         u"<Border Width='32' Height='32' CornerRadius='16' Background='#7652FF'/>"
         u"<TextBlock Grid.Column='1' Text='Bilgisayar " + n + u" · ğüşıöç' Foreground='#EEF2FC' TextTrimming='CharacterEllipsis'/>"
         u"<Button Grid.Column='2'><FontIcon Glyph='&#xE713;' FontSize='16'/></Button>"
         u"</Grid>";
  }
  x += u"</StackPanel></ScrollViewer>";
  return x;
}

size_t countElements(ui::DependencyObject const& d) {
  size_t n = 1;
  for (int i = 0; i < ui::VisualTreeHelper::GetChildrenCount(d); ++i) n += countElements(ui::VisualTreeHelper::GetChild(d, i));
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  hv::test::checkArguments(
      argc, argv,
      "usage: ui_bench\nTimes loading, laying out and rendering a large page of the UI layer on Qt's offscreen platform.",
      0, 0);
  hv::test::flushEveryLine();
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::filesystem::path run = std::filesystem::temp_directory_path() / ("halvio-ui-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(run);
  std::filesystem::permissions(run, std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  ui::Application app(argc, argv);

  std::u16string xaml = bigPage(1000);
  std::vector<double> load, layout, relayout, total;
  size_t elements = 0;
  for (int round = 0; round < 7; ++round) {
    ui::Window w;
    w.AppWindow().Resize({1584, 992});
    bool loaded = false;
    auto t0 = Clock::now();
    auto page = ui::XamlReader::Load(xaml).as<ui::FrameworkElement>();
    auto t1 = Clock::now();
    page.Loaded([&](auto&&, auto&&) { loaded = true; });
    w.Content(page);
    w.Activate();
    while (!w.Visible()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    auto t2 = Clock::now();
    while (!loaded) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (round == 0) elements = countElements(page) - 2;  // without the scroll viewer and the list
    // A narrower window: every row is measured and arranged again.
    auto t3 = Clock::now();
    w.AppWindow().Resize({1100, 992});
    page.UpdateLayout();
    auto t4 = Clock::now();
    if (round > 0) {  // the first round warms fonts and caches
      load.push_back(ms(t1 - t0));
      layout.push_back(ms(t2 - t1));
      total.push_back(ms(t2 - t0));
      relayout.push_back(ms(t4 - t3));
    }
    w.Close();
    settle();
  }
  std::printf("page of %zu elements (1,000 rows), median of %zu runs:\n", elements, load.size());
  std::printf("  build from XAML          %8.1f ms\n", median(load));
  std::printf("  first layout and show    %8.1f ms\n", median(layout));
  std::printf("  build and layout         %8.1f ms\n", median(total));
  std::printf("  layout after a resize    %8.1f ms\n", median(relayout));

  // The demo's main page in the main window's size, rendered to PNG.
  auto shell = ui::XamlReader::Load(demo::shellXaml()).as<ui::Grid>();
  shell.FindName(u"Pages").as<ui::Grid>().Children().Append(ui::XamlReader::Load(demo::overviewXaml()).as<ui::UIElement>());
  ui::Window w;
  w.AppWindow().Resize({1584, 992});
  bool loaded = false;
  shell.Loaded([&](auto&&, auto&&) { loaded = true; });
  w.Content(shell);
  w.Activate();
  while (!loaded) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  std::vector<double> render;
  std::u16string png = (run / "window.png").u16string();
  for (int i = 0; i < 11; ++i) {
    auto t0 = Clock::now();
    bool ok = ui::RenderTargetBitmap::RenderToPng(shell, png);
    auto t1 = Clock::now();
    if (!ok) {
      std::fprintf(stderr, "rendering failed\n");
      return 1;
    }
    if (i > 0) render.push_back(ms(t1 - t0));
  }
  std::printf("1584 x 992 window to PNG   %8.1f ms (median of %zu, %ju bytes)\n", median(render), render.size(),
              static_cast<uintmax_t>(std::filesystem::file_size(run / "window.png")));
  w.Close();
  settle();
  std::error_code ec;
  std::filesystem::remove_all(run, ec);
  return 0;
}
