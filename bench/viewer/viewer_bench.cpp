// Times the session page on an Xvfb of its own (1920 x 1080) with the fake
// core loaded by the program's binding:
//  1. a 1080p picture through the page (hv_frame into the bitmap, the image
//     painted on screen), real size and fitted to 1280 x 720, against the
//     floor of a bare QWidget that copies the same bytes into a QImage and
//     draws it, in the same run: laid over the page in its own window, it
//     fills the same pixels, and the two take turns in blocks of frames;
//  2. a "frame" event on a core thread until the image starts painting, with
//     the pull posted when the flag rises, against the 16 ms tick alone;
//  3. a pointer move until the core's hv_request, while pictures come at
//     60 per second.
//
//   viewer_bench [--frames N]
#include <dlfcn.h>
#include <stdlib.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common.h"
#include "main_window/main_window.h"
#include "shell/core_library.h"
#include "shell/jobs.h"
#include "support/child_process.h"
#include "support/program_arguments.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui/detail/element.h"
#include "viewer/viewer.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

template <class F>
void waitFor(F const& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto const end = Clock::now() + limit;
  while (!done() && Clock::now() < end) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

QWidget* widgetOf(ui::UIElement const& element) {
  return ui::detail::impl_of<ui::detail::UIElementImpl>(element)->widget();
}

struct Fake {
  explicit Fake(void* module)
      : setPicture(reinterpret_cast<void (*)(int32_t, int32_t, uint32_t)>(dlsym(module, "fake_set_picture"))),
        bytes(reinterpret_cast<uint8_t* (*)()>(dlsym(module, "fake_picture_bytes"))),
        send(reinterpret_cast<void (*)(void*, char const*, bool)>(dlsym(module, "fake_emit"))),
        logSize(reinterpret_cast<int (*)()>(dlsym(module, "fake_log_size"))),
        logEntry(reinterpret_cast<char const* (*)(int, int64_t*)>(dlsym(module, "fake_log_entry"))) {}
  void (*setPicture)(int32_t, int32_t, uint32_t);
  uint8_t* (*bytes)();
  void (*send)(void*, char const*, bool);
  int (*logSize)();
  char const* (*logEntry)(int, int64_t*);
};

// The floor: the bytes copied into a QImage and drawn, as little as a
// widget can do to show a picture. It lies in the page's own window over
// the part of the image that is on screen and draws the picture where the
// image draws it, so both fill the same pixels of the same window.
class BareWidget : public QWidget {
 public:
  BareWidget(QWidget* window, int w, int h, QRect onScreen, QRectF picture)
      : QWidget(window), image(w, h, QImage::Format_RGB32), picture(picture) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(onScreen);
    hide();
  }
  void copyFrom(uint8_t const* bytes) { std::memcpy(image.bits(), bytes, image.sizeInBytes()); }
  QImage image;
  QRectF picture;  // where the whole picture falls, in this widget

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (picture.size() != QSizeF(image.size())) {
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(picture, image);
    } else {
      p.drawImage(picture.topLeft().toPoint(), image);
    }
  }
};

// Records when the widget starts painting.
class PaintClock : public QObject {
 public:
  Clock::time_point painted{};
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted = Clock::now();
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  char const* const usage = "usage: viewer_bench [--frames N]";
  hv::test::checkArguments(argc, argv, usage, 0, 2);
  int frames = 120;
  if (argc == 3 && std::string(argv[1]) == "--frames") frames = hv::test::integerArgument(argv[2], usage);
  else if (argc != 1) hv::test::usageError(usage);
  hv::test::flushEveryLine();

  hv::test::XvfbServer display(1920, 1080, 24);
  setenv("DISPLAY", display.display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  auto const home = hv::test::makeTempFolder("halvio-viewer-bench");
  setenv("HOME", home.c_str(), 1);
  setenv("LOCALAPPDATA", (home / "local").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
  coreLibrary = std::make_unique<CoreLibrary>(hv::test::binaryPath("halvio-viewer-fake-core.so"));
  Fake fake(coreLibrary->module);
  int result = 0;
  {
    ui::Application app(argc, argv);
    auto main = std::make_unique<nativeui::Main>(true);
    main->window.AppWindow().Resize({1920, 1080});
    waitFor([&] { return main->window.Visible(); });
    auto session = std::shared_ptr<nativeui::Viewer>(new nativeui::Viewer(main.get()));
    main->parts().connection.viewers.push_back(session);
    session->connection = CoreConnection(coreLibrary->hv_connect(u"CODE", &nativeui::Viewer::callback, session.get()));
    session->open();
    fake.setPicture(1920, 1080, 1);
    fake.send(session->connection.get(), R"({"Kind":"frame","Monitor":""})", true);
    waitFor([&] { return session->frameWidth == 1920; });
    settle();
    QWidget* image = widgetOf(session->image);

    // 1. Through the page against the bare floor, real size and fitted.
    std::printf("1080p picture to screen, median of %d (ms)\n", frames);
    for (bool fit : {false, true}) {
      session->zoomBox.SelectedIndex(fit ? 1 : 0);
      settle();
      if (fit) {
        session->scroller.Width(1280);
        session->scroller.Height(720);
        settle();
        session->frameReady = true;
        session->pullFrame();
        settle();
      }
      QSize const shown(int(session->image.ActualWidth()), int(session->image.ActualHeight()));
      // The part of the image on screen (the scroller clips a real-size
      // picture), in window coordinates.
      QWidget* const window = image->window();
      QRect const visible = image->visibleRegion().boundingRect();
      QRect const onScreen(image->mapTo(window, visible.topLeft()), visible.size());
      BareWidget bare(window, 1920, 1080, onScreen, QRectF(-visible.topLeft(), QSizeF(shown)));
      settle();
      // Blocks of frames, page and floor in turn, so that the load of a
      // shared machine falls on both alike.
      int const block = 10;
      std::vector<double> page, floor, pulls;
      for (int i = 0; i < frames; ++i) {
        if (i % block == 0) {
          bare.show();
          bare.raise();
          settle();
          for (int k = i; k < std::min(frames, i + block); ++k) {
            std::memset(fake.bytes() + size_t(k % 1080) * 1920 * 4, (k + 128) & 0xFF, 1920 * 4);
            auto const t0 = Clock::now();
            bare.copyFrom(fake.bytes());
            bare.repaint();
            floor.push_back(ms(Clock::now() - t0));
          }
          bare.hide();
          settle();
        }
        // The picture changes in place, as the core's reader thread does.
        std::memset(fake.bytes() + size_t(i % 1080) * 1920 * 4, i & 0xFF, 1920 * 4);
        auto const t0 = Clock::now();
        session->frameReady = true;
        session->pullFrame();
        pulls.push_back(ms(Clock::now() - t0));
        image->repaint();
        page.push_back(ms(Clock::now() - t0));
      }
      double const p = percentile(page, 0.5), f = percentile(floor, 0.5);
      std::printf("  %s %dx%d (%dx%d on screen): page %.2f (pull %.2f), bare widget %.2f, ratio %.2f\n",
                  fit ? "fit" : "1:1", shown.width(), shown.height(), visible.width(), visible.height(), p,
                  percentile(pulls, 0.5), f, p / f);
      if (p > 1.2 * f) result = 1;
    }
    session->scroller.Width(std::numeric_limits<double>::quiet_NaN());
    session->scroller.Height(std::numeric_limits<double>::quiet_NaN());
    session->zoomBox.SelectedIndex(1);
    settle();

    // 2. Frame event to paint: with the posted pull, and the tick alone.
    PaintClock clock;
    image->installEventFilter(&clock);
    for (bool tickOnly : {false, true}) {
      std::vector<double> waits;
      for (int i = 0; i < frames / 2; ++i) {
        std::memset(fake.bytes() + size_t(i % 1080) * 1920 * 4, (i * 7) & 0xFF, 1920 * 4);
        settle();
        clock.painted = {};
        // Without the post only the 16 ms tick pulls the picture.
        if (tickOnly) session->pullPosted = true;
        auto const t0 = Clock::now();
        fake.send(session->connection.get(), R"({"Kind":"frame","Monitor":""})", false);
        waitFor([&] { return clock.painted > t0; }, std::chrono::milliseconds(200));
        if (clock.painted > t0) waits.push_back(ms(clock.painted - t0));
        session->pullPosted = false;
        // Spread the events over the tick's phases.
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + (i * 3700) % 16000));
      }
      double const m = percentile(waits, 0.5);
      std::printf("frame event to paint, %s: median %.2f ms, p99 %.2f ms\n",
                  tickOnly ? "16 ms tick alone" : "pull posted", m, percentile(waits, 0.99));
      if (!tickOnly && m > 3) result = 1;
    }
    image->removeEventFilter(&clock);

    // 3. Pointer move to hv_request while pictures come at 60 per second.
    std::atomic<bool> streaming{true};
    void* const connection = session->connection.get();
    std::thread pictures([&] {
      while (streaming) {
        fake.send(connection, R"({"Kind":"frame","Monitor":""})", false);
        std::this_thread::sleep_for(std::chrono::microseconds(16667));
      }
    });
    std::vector<double> delays;
    int const moves = frames * 2;
    for (int i = 0; i < moves; ++i) {
      int const x = 10 + (i % 500);
      int const from = fake.logSize();
      auto const t0 = Clock::now();
      QMouseEvent move(QEvent::MouseMove, QPointF(x, 100), image->mapToGlobal(QPointF(x, 100)), Qt::NoButton,
                       Qt::NoButton, Qt::NoModifier);
      move.setTimestamp(quint64(i + 1));
      QApplication::sendEvent(image, &move);
      int64_t sentNs = 0;
      auto const end = Clock::now() + std::chrono::seconds(2);
      while (!sentNs && Clock::now() < end) {
        for (int k = from; k < fake.logSize(); ++k) {
          int64_t ns = 0;
          std::string const line = fake.logEntry(k, &ns);
          if (line.find("\"move\"") != std::string::npos) sentNs = ns;
        }
        if (!sentNs) std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
      if (sentNs) delays.push_back((sentNs - std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count()) / 1e6);
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    streaming = false;
    pictures.join();
    double const m = percentile(delays, 0.5), p99 = percentile(delays, 0.99);
    std::printf("pointer move to hv_request at 60 pictures/s: median %.3f ms, p99 %.3f ms (%zu of %d)\n", m, p99,
                delays.size(), moves);
    if (m > 0.5 || p99 > 5) result = 1;

    main->window.Close();
    settle();
    joinJobs();
    settle();
    joinJobs();
    main.reset();
  }
  std::filesystem::remove_all(home);
  return result;
}
