#pragma once
// The back end's wall clock for what expires (login nonces, and whatever later
// functions time out), in Unix seconds. Tests move it forward through the test
// control instead of waiting, or stop it where many requests must see one
// moment.
#include <atomic>
#include <chrono>

namespace halvio_cloud {

class Clock {
 public:
  long long now() const {
    if (frozen_.load()) return frozenAt_.load();
    return wall() + offset_.load();
  }
  void advance(long long seconds) {
    offset_ += seconds;
    frozenAt_ += seconds;
  }
  void freeze(bool frozen) {
    frozenAt_ = wall() + offset_.load();
    frozen_ = frozen;
  }

 private:
  static long long wall() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::atomic<long long> offset_{0};
  std::atomic<bool> frozen_{false};
  std::atomic<long long> frozenAt_{0};
};

}  // namespace halvio_cloud
