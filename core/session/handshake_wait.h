#pragma once
#include <chrono>
#include <mutex>

namespace hv {

// How long a handshake has waited for the other side's bytes, and no more:
// the time this side spends on its own part (its key operations, which a
// loaded machine makes slow) is left out. Written by the handshake's
// thread, read by any.
class HandshakeWait {
 public:
  using Clock = std::chrono::steady_clock;
  // The handshake waits for the other side's bytes from now, until it ends
  // that wait.
  void begin(Clock::time_point now);
  void end(Clock::time_point now);
  // The time waited until now. Without the wait under way: its bytes may
  // have come and wait for this side, which then keeps the handshake
  // waiting.
  Clock::duration waited(Clock::time_point now, bool withWaitUnderWay = true) const;

 private:
  mutable std::mutex lock;
  Clock::duration ended{};
  Clock::time_point since{};  // the epoch: not waiting
};

}  // namespace hv
