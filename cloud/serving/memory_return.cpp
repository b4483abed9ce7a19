/*
 * Tracks the peak of open connections and the time of the last activity, and from both decides
 * whether freed memory goes back now, after another look, or not yet.
 */
#include "memory_return.h"

#include <algorithm>

namespace halvio_cloud {

void MemoryReturn::opened(std::size_t open, Clock::time_point now) {
  {
    std::lock_guard guard(mutex_);
    peakOpen_ = std::max(peakOpen_, open);
  }
  active(now);
}

void MemoryReturn::active(Clock::time_point now) { lastActive_ = now.time_since_epoch().count(); }

MemoryReturn::Decision MemoryReturn::look(std::size_t open, Clock::time_point now) {
  std::lock_guard guard(mutex_);
  // With a peak of 100, 80 open keeps (320 > 300); 75 open means a quarter has gone, so the quiet
  // check follows.
  if (open >= peakOpen_ || open * 4 > peakOpen_ * 3) return Decision::keep;
  if (now - Clock::time_point(Clock::duration(lastActive_)) < quietTime) return Decision::wait;
  peakOpen_ = open;
  return Decision::giveBack;
}

}  // namespace halvio_cloud
