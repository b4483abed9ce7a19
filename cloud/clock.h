#pragma once
// The back end's wall clock for what expires (login nonces, and whatever later
// functions time out), in Unix seconds. Tests move it forward through the test
// control instead of waiting.
#include <atomic>
#include <chrono>

namespace halvio_cloud {

class Clock {
 public:
  long long now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() +
           offset_.load();
  }
  void advance(long long seconds) { offset_ += seconds; }

 private:
  std::atomic<long long> offset_{0};
};

}  // namespace halvio_cloud
