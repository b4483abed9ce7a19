// Times the UI layer where the program leans on it: building a large page
// from XAML and laying it out in a window, laying it out again after a
// resize, and rendering the 1584 x 992 main window to a PNG file.
#include <stdlib.h>
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <cmath>
#include <ctime>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/figures.h"
#include "pages.h"
#include "support/program_arguments.h"
#include "ui/ui.h"

namespace {

using hv::bench::median;
using hv::bench::ms;

using Clock = std::chrono::steady_clock;

// Four passes over what is already queued let work that queues more work run through, such as a
// layout that posts a paint or a deferred delete. It never waits for new events.
void settle() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

// 1,000 rows of a Grid holding a round border, a text and a button with an
// icon: 5,000 elements, in a list inside a scroll viewer.
std::u16string bigPage(int rows) {
  std::u16string x =
      u"<ScrollViewer xmlns='http://schemas.microsoft.com/winfx/2006/xaml/presentation'"
      u" xmlns:x='http://schemas.microsoft.com/winfx/2006/xaml'><StackPanel x:Name='List' Spacing='4' Margin='24'>";
  // Each row number is widened to UTF-16 and joined with fixed non-ASCII letters, so every row's
  // text differs.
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

// Counts d itself plus every visual descendant, depth first.
size_t countElements(ui::DependencyObject const& d) {
  size_t n = 1;
  for (int i = 0; i < ui::VisualTreeHelper::GetChildrenCount(d); ++i) n += countElements(ui::VisualTreeHelper::GetChild(d, i));
  return n;
}

// Ignores its argument and returns the first visible top-level widget. The benchmarks close each
// window and settle before opening the next, so only one is visible at a time.
QWidget* topOf(ui::Window const&) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) return w;
  return nullptr;
}

// Shows the change: what the event loop has queued now (layout passes,
// Qt's delayed item layout) and one paint of the window.
void paintNow(QWidget* top) {
  QCoreApplication::processEvents();
  // repaint paints synchronously, unlike update, so the paint cost lands inside the caller's timed
  // span.
  if (top) top->repaint();
}

// Builds one list row: a Grid whose first column has the default width and whose second is fixed
// at 120 pixels. It sits in a ListViewItem stretched so the grid spans the row.
ui::ListViewItem textRow(std::u16string const& a, std::u16string const& b) {
  ui::Grid g;
  g.ColumnDefinitions().Append(ui::ColumnDefinition());
  ui::ColumnDefinition c2;
  c2.Width(ui::GridLengthHelper::FromPixels(120));
  g.ColumnDefinitions().Append(c2);
  ui::TextBlock first;
  first.Text(a);
  ui::TextBlock second;
  second.Text(b);
  ui::Grid::SetColumn(second, 1);
  g.Children().Append(first);
  g.Children().Append(second);
  ui::ListViewItem item;
  item.HorizontalContentAlignment(ui::HorizontalAlignment::Stretch);
  item.Content(g);
  return item;
}

// 3,000 rows of two texts in a ListView and in a QTableView, shown and
// cleared in the same run.
void benchRows() {
  constexpr int kRows = 3000;
  std::vector<std::u16string> names, kinds;
  for (int i = 0; i < kRows; ++i) {
    names.push_back(u"▱  Belge " + ui::widen(std::to_string(i)) + u".pdf");
    // Rows whose index is divisible by 3 (0, 3, 6, …) are folders, and the rest are files.
    kinds.push_back(i % 3 ? u"Dosya" : u"Klasör");
  }
  std::vector<double> listShow, listClear, listIdle, tableShow, tableClear, tableIdle;
  // Eight rounds. Round 0 is dropped below as warm-up, leaving seven samples of each figure.
  for (int round = 0; round < 8; ++round) {
    {
      ui::Window w;
      w.AppWindow().Resize({900, 700});
      ui::ListView list;
      w.Content(list);
      w.Activate();
      while (!w.Visible()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      settle();
      QWidget* top = topOf(w);
      auto t0 = Clock::now();
      // The show span covers building all 3,000 rows, one layout pass and one paint.
      for (int i = 0; i < kRows; ++i) list.Items().Append(textRow(names[static_cast<size_t>(i)], kinds[static_cast<size_t>(i)]));
      list.UpdateLayout();
      paintNow(top);
      auto t1 = Clock::now();
      list.Items().Clear();
      list.UpdateLayout();
      paintNow(top);
      auto t2 = Clock::now();
      settle();  // the rows are freed from the event loop
      auto t3 = Clock::now();
      if (round > 0) {
        listShow.push_back(ms(t1 - t0));
        listClear.push_back(ms(t2 - t1));
        // Idle starts at t1, so it covers the clear as well as the freeing that follows in the
        // event loop.
        listIdle.push_back(ms(t3 - t1));
      }
      w.Close();
      settle();
    }
    {
      // The plain Qt baseline: the same strings in a two-column model with both headers hidden.
      QTableView view;
      view.resize(900, 700);
      view.horizontalHeader()->hide();
      view.verticalHeader()->hide();
      QStandardItemModel model(0, 2);
      view.setModel(&model);
      view.show();
      settle();
      auto t0 = Clock::now();
      for (int i = 0; i < kRows; ++i) {
        // appendRow gives the model ownership of these items, and removeRows deletes them.
        QList<QStandardItem*> r{new QStandardItem(QString::fromStdU16String(names[static_cast<size_t>(i)])),
                                new QStandardItem(QString::fromStdU16String(kinds[static_cast<size_t>(i)]))};
        model.appendRow(r);
      }
      paintNow(&view);
      auto t1 = Clock::now();
      model.removeRows(0, model.rowCount());
      paintNow(&view);
      auto t2 = Clock::now();
      settle();
      auto t3 = Clock::now();
      if (round > 0) {
        tableShow.push_back(ms(t1 - t0));
        tableClear.push_back(ms(t2 - t1));
        tableIdle.push_back(ms(t3 - t1));
      }
    }
  }
  // A ratio above 1 means the UI layer took longer than the QTableView for that step.
  double ls = median(listShow), lc = median(listClear), ts = median(tableShow), tc = median(tableClear);
  std::printf("3,000 rows of two texts, median of %zu runs:\n", listShow.size());
  std::printf("  ListView show            %8.1f ms   QTableView %8.1f ms   ratio %.2f\n", ls, ts, ls / ts);
  std::printf("  ListView clear           %8.1f ms   QTableView %8.1f ms   ratio %.2f\n", lc, tc, lc / tc);
  double li = median(listIdle), ti = median(tableIdle);
  std::printf("  clear until idle         %8.1f ms   QTableView %8.1f ms   ratio %.2f (rows freed in slices)\n", li, ti, li / ti);
}

// A bare widget drawing one QImage, the floor for a picture update.
class BareImageWidget : public QWidget {
 public:
  // Must point at a live image before the widget is shown, because paintEvent dereferences it.
  QImage* image = nullptr;
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Drawn into rect(). At 1920 x 1080 the widget and the image match, so nothing is scaled.
    p.drawImage(rect(), *image);
  }
};

// One opaque colour per frame: frame*2654435761 wraps to 32 bits, is shifted right by 8 into 24
// colour bits, and gets alpha 0xFF. Frame 1 gives 0xFF9E3779 and frame 0 gives 0xFF000000.
void fill(uint8_t* pixels, size_t bytes, int frame) {
  uint32_t v = 0xFF000000u | static_cast<uint32_t>(frame * 2654435761u >> 8);
  auto* px = reinterpret_cast<uint32_t*>(pixels);
  for (size_t i = 0; i < bytes / 4; ++i) px[i] = v;
}

// One 1920 x 1080 WriteableBitmap update drawn 1:1 into the window, against
// drawing the same buffer as a QImage into a bare widget.
void benchBitmap() {
  // Five rounds with the first dropped leave four samples, each the average of 60 frames.
  constexpr int W = 1920, H = 1080, kFrames = 60;
  std::vector<double> ours, bare;
  for (int round = 0; round < 5; ++round) {
    {
      ui::Window w;
      w.AppWindow().Resize({W, H});
      ui::WriteableBitmap bitmap(W, H);
      ui::Image img;
      img.Stretch(ui::Stretch::None);
      img.Source(bitmap);
      w.Content(img);
      w.Activate();
      while (!w.Visible()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      settle();
      QWidget* top = topOf(w);
      // The buffer is fetched once and written in place each frame. Invalidate marks the bitmap as
      // changed before the synchronous repaint.
      auto buf = bitmap.PixelBuffer();
      auto t0 = Clock::now();
      for (int f = 0; f < kFrames; ++f) {
        fill(buf.data(), buf.Length(), f);
        bitmap.Invalidate();
        top->repaint();
      }
      auto t1 = Clock::now();
      if (round > 0) ours.push_back(ms(t1 - t0) / kFrames);
      w.Close();
      settle();
    }
    {
      // fill always writes alpha 0xFF, so its values are valid premultiplied pixels.
      QImage image(W, H, QImage::Format_ARGB32_Premultiplied);
      BareImageWidget view;
      view.image = &image;
      view.resize(W, H);
      view.show();
      settle();
      auto t0 = Clock::now();
      for (int f = 0; f < kFrames; ++f) {
        fill(image.bits(), static_cast<size_t>(image.sizeInBytes()), f);
        view.repaint();
      }
      auto t1 = Clock::now();
      if (round > 0) bare.push_back(ms(t1 - t0) / kFrames);
    }
  }
  double o = median(ours), b = median(bare);
  std::printf("1920 x 1080 picture update, fill and draw, median of %zu runs of %d frames:\n", ours.size(), kFrames);
  std::printf("  WriteableBitmap + Image  %8.2f ms   bare QImage %8.2f ms   ratio %.2f\n", o, b, o / b);
}

// CPU time of the whole process, every thread, so work the UI layer does off the main thread is
// counted too.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The floor: the same 100 fading rectangles painted by one bare QWidget,
// driven by its own 60 Hz timer.
class BareFades : public QWidget {
 public:
  // A precise 16 ms timer gives about 60 updates a second. Each update covers only 690 x 490,
  // which is where the rectangles end: 9*70+60 and 9*50+40.
  BareFades() {
    resize(800, 600);
    timer_.setInterval(16);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { update(QRect(0, 0, 690, 490)); });
    // The clock starts at construction, so fade phases count from there, not from start().
    clock_.start();
  }
  void start() { timer_.start(); }
  void stop() { timer_.stop(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x20, 0x20, 0x20));
    double t = static_cast<double>(clock_.elapsed());
    for (int i = 0; i < 100; ++i) {
      // Rectangle i fades over d = 800+i ms and back. For i = 0 at t = 1200: in is 1200, past d,
      // so f = (1600-1200)/800 = 0.5 and opacity is 0.65.
      double d = 800 + i, cycle = 2 * d, in = std::fmod(t, cycle);
      double f = in <= d ? in / d : (cycle - in) / d;
      // Opacity falls linearly from 1.0 at f = 0 to 0.3 at f = 1, the same From and To as the
      // storyboards.
      p.setOpacity(1.0 + (0.3 - 1.0) * f);
      p.fillRect(QRectF(double(i % 10) * 70, double(i / 10) * 50, 60, 40), QColor(0x76, 0x52, 0xFF));
    }
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
};

// CPU share of one core while the event loop runs for d.
double cpuShare(std::chrono::milliseconds d) {
  // A nested loop keeps timers, animations and paints running while measured. The share is CPU
  // seconds over wall seconds: 0.3 s in 3 s gives 0.1, printed as 10 %.
  QEventLoop loop;
  QTimer::singleShot(d, &loop, &QEventLoop::quit);
  double c0 = cpuSeconds();
  auto t0 = Clock::now();
  loop.exec();
  // Since process CPU covers all threads, this can exceed 1.0.
  return (cpuSeconds() - c0) / std::chrono::duration<double>(Clock::now() - t0).count();
}

// 100 elements fading in and out for ever, each by its own storyboard: the
// share of one core the process spends, against the same window idle and
// against the same fades painted by a bare QWidget.
void benchStoryboards() {
  ui::Window w;
  w.AppWindow().Resize({800, 600});
  ui::StackPanel panel;
  panel.Orientation(ui::Orientation::Horizontal);
  ui::Grid grid;
  std::vector<ui::Storyboard> boards;
  for (int i = 0; i < 100; ++i) {
    ui::Border b;
    b.Width(60);
    b.Height(40);
    // Places each border on a 10 x 10 grid of 70 x 50 cells, where BareFades paints them too. For
    // example, i = 23 lands at (210, 100).
    b.Margin({double(i % 10) * 70, double(i / 10) * 50, 0, 0});
    b.HorizontalAlignment(ui::HorizontalAlignment::Left);
    b.VerticalAlignment(ui::VerticalAlignment::Top);
    b.Background(ui::SolidColorBrush(ui::Color{0xFF, 0x76, 0x52, 0xFF}));
    grid.Children().Append(b);
    ui::DoubleAnimation a;
    a.From(1.0);
    a.To(0.3);
    // Durations run from 800 to 899 ms, so the fades drift out of phase with each other.
    a.Duration(ui::DurationHelper::FromTimeSpan(std::chrono::milliseconds(800 + i)));
    a.AutoReverse(true);
    a.RepeatBehavior(ui::RepeatBehaviorHelper::Forever());
    ui::Storyboard::SetTarget(a, b);
    ui::Storyboard::SetTargetProperty(a, u"Opacity");
    ui::Storyboard sb;
    sb.Children().Append(a);
    boards.push_back(sb);
  }
  w.Content(grid);
  w.Activate();
  while (!w.Visible()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  settle();
  // The idle baseline is taken with the window shown and no storyboard begun.
  double idle = cpuShare(std::chrono::milliseconds(1000));
  for (auto& sb : boards) sb.Begin();
  double busy = cpuShare(std::chrono::milliseconds(3000));
  for (auto& sb : boards) sb.Stop();
  w.Close();
  settle();
  BareFades bare;
  bare.show();
  settle();
  bare.start();
  // Same 3 s span as the animated run, so the two shares compare directly.
  double floor = cpuShare(std::chrono::milliseconds(3000));
  bare.stop();
  bare.hide();
  settle();
  std::printf("100 elements animating Opacity for ever (3 s):\n");
  std::printf("  CPU while animating      %8.1f %% of one core   idle window %.1f %%   bare QWidget %.1f %%   ratio %.2f\n",
              busy * 100, idle * 100, floor * 100, busy / floor);
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: ui_bench [--lists|--bitmap|--storyboard]\nTimes loading, laying out and rendering a large page of the UI "
      "layer on Qt's offscreen platform; one part when named.";
  hv::test::checkArguments(argc, argv, usage, 0, 1);
  if (argc > 1) {
    std::string part = argv[1];
    // The only single arguments accepted are the three part names.
    if (part != "--lists" && part != "--bitmap" && part != "--storyboard") hv::test::usageError(usage);
  }
  hv::test::flushEveryLine();
  // Uses Qt's offscreen platform unless the caller already chose one.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // A per-process folder with owner-only rights becomes XDG_RUNTIME_DIR. It also holds the PNG and
  // is removed at the end.
  std::filesystem::path run = std::filesystem::temp_directory_path() / ("halvio-ui-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(run);
  std::filesystem::permissions(run, std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  // With BENCH_TRIM set, glibc keeps up to 256 MiB of freed heap before trimming it back and grows
  // the heap with a 16 MiB pad.
  if (getenv("BENCH_TRIM")) { mallopt(M_TRIM_THRESHOLD, 256 << 20); mallopt(M_TOP_PAD, 16 << 20); }
  ui::Application app(argc, argv);
  std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "--lists") benchRows();
  if (only.empty() || only == "--bitmap") benchBitmap();
  if (only.empty() || only == "--storyboard") benchStoryboards();
  // Naming a part runs only that part. The page and PNG timings run only with no arguments.
  if (!only.empty()) return 0;

  std::u16string xaml = bigPage(1000);
  std::vector<double> load, layout, relayout, total;
  size_t elements = 0;
  // Seven rounds with the first dropped leave six samples.
  for (int round = 0; round < 7; ++round) {
    ui::Window w;
    w.AppWindow().Resize({1584, 992});
    bool loaded = false;
    auto t0 = Clock::now();
    // The build span is parsing the XAML and creating the elements, before any window holds them.
    auto page = ui::XamlReader::Load(xaml).as<ui::FrameworkElement>();
    auto t1 = Clock::now();
    page.Loaded([&](auto&&, auto&&) { loaded = true; });
    w.Content(page);
    w.Activate();
    while (!w.Visible()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Layout ends at visibility. The wait for Loaded that follows is outside every timed span.
    auto t2 = Clock::now();
    while (!loaded) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The count is taken once, from the first round's page.
    if (round == 0) elements = countElements(page) - 2;  // without the scroll viewer and the list
    // A narrower window: every row is measured and arranged again.
    auto t3 = Clock::now();
    w.AppWindow().Resize({1100, 992});
    // UpdateLayout runs the layout the resize made pending, so t4 includes it.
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
  // The overview page goes into the shell's element named Pages before the shell is shown.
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
  // Eleven renders with the first dropped leave ten samples. Each one overwrites the same PNG.
  for (int i = 0; i < 11; ++i) {
    auto t0 = Clock::now();
    bool ok = ui::RenderTargetBitmap::RenderToPng(shell, png);
    auto t1 = Clock::now();
    // A failed render ends the program with status 1.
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
  // The error_code form keeps a failed cleanup from throwing at exit.
  std::error_code ec;
  std::filesystem::remove_all(run, ec);
  return 0;
}
