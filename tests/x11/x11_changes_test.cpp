// The X11 desktop's change watch against an Xvfb of the test's own: drawing
// is reported as it happens, a still screen is not, the pointer counts only
// when asked for (warped too), monitors that come and go count, and a
// server without damage reports or one that goes away leaves the caller
// capturing as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/x11/x11_desktop.h"
#include "x11/x11_fixture.h"

namespace {

using hv::platform::MouseEvent;
using namespace std::chrono_literals;

// Counts the watch's calls back.
class Reports {
 public:
  std::function<void()> callback() {
    return [this] {
      std::lock_guard guard(lock);
      ++count;
      arrived.notify_all();
    };
  }
  bool reach(int wanted) {
    std::unique_lock guard(lock);
    return arrived.wait_for(guard, 10s, [&] { return count >= wanted; });
  }

 private:
  std::mutex lock;
  std::condition_variable arrived;
  int count = 0;
};

MouseEvent moveTo(int x, int y) {
  return {std::int32_t(std::int64_t(x) * 65535 / 1919), std::int32_t(std::int64_t(y) * 65535 / 1079),
          hv::platform::kMouseMove | hv::platform::kAbsolute | hv::platform::kVirtualDesk, 0};
}

class X11Changes : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop);
    screen.paintRoot(0x202020);
  }

  hv::test::TestDisplay screen;
  std::shared_ptr<hv::platform::Desktop> desktop = hv::platform::x11::openDesktop(screen.name());
  Reports reports;
};

TEST_F(X11Changes, DrawingIsReportedAndAStillScreenIsNot) {
  auto watch = desktop->watchChanges(false, reports.callback());
  EXPECT_TRUE(watch->changed());  // the first answer, whatever happened
  EXPECT_FALSE(watch->changed());
  screen.paintRoot(0x112233);
  ASSERT_TRUE(reports.reach(1));
  EXPECT_TRUE(watch->changed());
  EXPECT_FALSE(watch->changed());
  // Without pointer painting, the pointer's movements are no change.
  desktop->send(moveTo(700, 300));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(watch->changed());
  // A client's window, drawn by the client, is part of the screen too.
  auto client = hv::test::startClient(screen, 100, 100, 50, 50, 0x12AB34);
  ASSERT_TRUE(reports.reach(2));
  EXPECT_TRUE(watch->changed());
}

// Where the server drew is told, so that only there is read again; what
// has no place (the monitors) counts as anywhere.
TEST_F(X11Changes, DrawingIsReportedWhereItHappened) {
  auto watch = desktop->watchChanges(false, reports.callback());
  std::vector<hv::platform::Rect> areas;
  EXPECT_TRUE(watch->changedAreas(areas));  // the first answer: anything may have changed
  EXPECT_TRUE(areas.empty());
  EXPECT_FALSE(watch->changedAreas(areas));
  EXPECT_TRUE(areas.empty());
  const std::vector<hv::platform::Rect> drawings = {{700, 200, 710, 206}, {0, 1079, 1920, 1080}, {1919, 0, 1920, 1}};
  int reported = 0;
  for (const auto& drawing : drawings) {
    screen.fillRect(drawing, 0x3366CC + unsigned(reported));
    ASSERT_TRUE(reports.reach(++reported));
    ASSERT_TRUE(watch->changedAreas(areas));
    ASSERT_FALSE(areas.empty());
    // Every pixel drawn is inside an area told, and no area reaches past
    // the drawing.
    for (int y = drawing.top; y < drawing.bottom; ++y)
      for (int x = drawing.left; x < drawing.right; ++x)
        EXPECT_TRUE(std::any_of(areas.begin(), areas.end(), [&](const auto& a) {
          return x >= a.left && x < a.right && y >= a.top && y < a.bottom;
        })) << x << ", " << y;
    for (const auto& area : areas)
      EXPECT_TRUE(area.left >= drawing.left && area.top >= drawing.top && area.right <= drawing.right &&
                  area.bottom <= drawing.bottom);
  }
  screen.defineMonitor("LEFT", {0, 0, 960, 1080}, false);
  ASSERT_TRUE(reports.reach(++reported));
  EXPECT_TRUE(watch->changedAreas(areas));
  EXPECT_TRUE(areas.empty());
  EXPECT_FALSE(watch->changedAreas(areas));
}

// Drawing that goes on all the time, so that reports arrive while the watch
// waits for the server's answers: each must still wake the watch, however
// the connection's reading grouped them (a report left unread would stall
// the pictures until something else happened on the screen).
TEST_F(X11Changes, ContinuousDrawingIsReportedEveryTime) {
  auto watch = desktop->watchChanges(false, reports.callback());
  watch->changed();
  std::atomic<bool> drawing{true};
  std::thread drawer([&] {
    Display* display = XOpenDisplay(screen.name().c_str());
    GC gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
    for (unsigned long i = 0; drawing.load(); ++i) {
      XSetForeground(display, gc, i & 0xFFFFFF);
      XFillRectangle(display, DefaultRootWindow(display), gc, int(i % 1900), int(i % 1000), 8, 8);
      XSync(display, False);
    }
    XFreeGC(display, gc);
    XCloseDisplay(display);
  });
  int reported = 0;
  for (int round = 0; round < 300; ++round) {
    const bool reached = reports.reach(++reported);
    EXPECT_TRUE(reached) << "no report in round " << round;
    if (!reached) break;
    EXPECT_TRUE(watch->changed());
  }
  drawing = false;
  drawer.join();
}

TEST_F(X11Changes, ThePaintedPointerIsWatchedAsWell) {
  auto watch = desktop->watchChanges(true, reports.callback());
  watch->changed();
  EXPECT_FALSE(watch->changed());
  desktop->send(moveTo(700, 300));
  ASSERT_TRUE(reports.reach(1));
  EXPECT_TRUE(watch->changed());
  desktop->send(moveTo(710, 310));
  ASSERT_TRUE(reports.reach(2));
  EXPECT_TRUE(watch->changed());
}

// A warp makes no raw motion, yet a painted pointer that another program
// moved must reach the picture without anything else changing.
TEST_F(X11Changes, AWarpedPaintedPointerIsReported) {
  auto watch = desktop->watchChanges(true, reports.callback());
  watch->changed();
  EXPECT_FALSE(watch->changed());
  screen.warpPointer(400, 300);
  ASSERT_TRUE(reports.reach(1));
  EXPECT_TRUE(watch->changed());
}

// A monitor that comes or goes draws nothing, yet the session's picture of
// it must follow (or end when its monitor is gone).
TEST_F(X11Changes, MonitorsThatComeAndGoAreReported) {
  auto watch = desktop->watchChanges(false, reports.callback());
  watch->changed();
  screen.defineMonitor("LEFT", {0, 0, 960, 1080}, false);
  ASSERT_TRUE(reports.reach(1));
  EXPECT_TRUE(watch->changed());
  screen.deleteMonitor("LEFT");
  ASSERT_TRUE(reports.reach(2));
  EXPECT_TRUE(watch->changed());
}

TEST_F(X11Changes, AServerThatGoesAwayIsAlwaysMaybeChanged) {
  auto watch = desktop->watchChanges(true, reports.callback());
  watch->changed();
  screen.stopServer();
  ASSERT_TRUE(reports.reach(1));
  EXPECT_TRUE(watch->changed());
  EXPECT_TRUE(watch->changed());
  watch.reset();  // ends its thread without hanging on the dead connection
}

TEST(X11ChangesWithoutDamage, EveryQuestionIsAnsweredMaybe) {
  hv::test::TestDisplay screen(640, 480, 24, {"-extension", "DAMAGE"});
  auto desktop = hv::platform::x11::openDesktop(screen.name());
  ASSERT_TRUE(desktop);
  auto watch = desktop->watchChanges(false, [] {});
  for (int question = 0; question < 3; ++question) EXPECT_TRUE(watch->changed());
}

}  // namespace
