/*
 * Drives every animation callback from one 16 ms precise timer on the UI thread. animate appends a
 * subscriber with a fresh token and starts the timer; tick passes each the elapsed milliseconds,
 * drops those returning false or throwing, then runs the layout's afterTick hook before erasing
 * dead entries and stopping the timer when none remain.
 */
#include "ui/detail/frame_clock.h"

#include <QElapsedTimer>
#include <QTimer>
#include <memory>
#include <vector>

#include "ui/detail/dispatch.h"
#include "ui/events.h"

namespace ui::detail {

namespace {

struct Clock {
  QTimer timer;
  QElapsedTimer elapsed;
  // The id is the token; 0 marks an entry ended during a tick and -1 one stopped outside a tick,
  // both erased.
  std::vector<std::pair<int64_t, std::function<bool(double)>>> subscribers;
  bool ticking = false;
  void (*afterTick)() = nullptr;

  Clock() {
    timer.setInterval(16);
    timer.setTimerType(Qt::PreciseTimer);
    elapsed.start();
    QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
  }
  void tick() {
    double now = static_cast<double>(elapsed.elapsed());
    ticking = true;
    // Indexed loop because a callback may call animate, which appends; the size is re-read each
    // step.
    for (size_t i = 0; i < subscribers.size(); ++i) {
      bool keep = false;
      try {
        keep = subscribers[i].second(now);
      } catch (...) {
        reportUnhandled(std::current_exception());
      }
      if (!keep) subscribers[i].first = 0;
    }
    ticking = false;
    if (afterTick) {
      try {
        afterTick();
      } catch (...) {
        reportUnhandled(std::current_exception());
      }
    }
    // Erasing after afterTick keeps indices stable while callbacks and the hook run.
    std::erase_if(subscribers, [](auto const& s) { return s.first == 0; });
    if (subscribers.empty()) timer.stop();
  }
};

Clock& clock() {
  // Never deleted, so the timer is not destroyed during static teardown.
  static Clock* c = new Clock;  // lives as long as the process; its timer belongs to the UI thread
  return *c;
}

}  // namespace

int64_t animate(std::function<bool(double)> tick) {
  Clock& c = clock();
  int64_t id = nextEventToken();
  c.subscribers.emplace_back(id, std::move(tick));
  if (!c.timer.isActive()) c.timer.start();
  return id;
}

void stopAnimating(int64_t id) {
  Clock& c = clock();
  for (auto& s : c.subscribers)
    if (s.first == id) {
      if (c.ticking) s.first = 0;
      else s.first = -1;
    }
  if (!c.ticking) {
    std::erase_if(c.subscribers, [](auto const& s) { return s.first <= 0; });
    if (c.subscribers.empty()) c.timer.stop();
  }
}

bool frameClockTicking() { return clock().ticking; }
void setAfterFrameTick(void (*run)()) { clock().afterTick = run; }

size_t animationCount() {
  Clock& c = clock();
  size_t n = 0;
  for (auto const& s : c.subscribers)
    if (s.first > 0) ++n;
  return n;
}

}  // namespace ui::detail
