#pragma once
// When the memory closed connections left free goes back to the system.
//
// The allocator keeps what connections freed for later ones, spread over the
// arenas of the threads that served them: after a crowd of connections has
// come and gone, that is most of the process. Giving it back stalls a busy
// server: the allocator holds each arena while it walks the arena's free
// memory, and whatever the thread of that arena serves waits; with a crowd's
// memory free on a loaded machine, more than a second. So it goes back only
//   - once a quarter or more of the connections open at the peak since it
//     last went back have gone: while connections come and go steadily, the
//     next ones take that memory again;
//   - and once the server is quiet: no new connection and no request for a
//     moment. A server that is never quiet keeps what its busiest moment
//     took, for the next one.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>

namespace halvio_cloud {

class MemoryReturn {
 public:
  using Clock = std::chrono::steady_clock;
  // Without a new connection or request for this long, the server is quiet.
  static constexpr std::chrono::seconds quietTime{2};
  // How soon a server that has a crowd's memory to give back but is not
  // quiet looks again.
  static constexpr std::chrono::seconds lookAgain{1};

  // A connection was accepted; `open` counts it.
  void opened(std::size_t open, Clock::time_point now);
  // A request came whole.
  void active(Clock::time_point now);

  enum class Decision {
    keep,      // no crowd has gone since the last time
    wait,      // one has, but the server is busy: look again after lookAgain
    giveBack,  // now; the peak counts again from the connections open now
  };
  Decision look(std::size_t open, Clock::time_point now);

 private:
  std::mutex mutex_;
  std::size_t peakOpen_ = 0;
  // Since the clock's epoch; its start counts as long ago.
  std::atomic<Clock::rep> lastActive_{0};
};

}  // namespace halvio_cloud
