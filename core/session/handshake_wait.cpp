/*
 * Adds each completed wait to ended and marks an open wait by a non-epoch since.
 */
#include "session/handshake_wait.h"

namespace hv {

void HandshakeWait::begin(Clock::time_point now) {
  std::lock_guard guard(lock);
  since = now;
}

void HandshakeWait::end(Clock::time_point now) {
  std::lock_guard guard(lock);
  if (since == Clock::time_point()) return;
  ended += now - since;
  since = {};
}

HandshakeWait::Clock::duration HandshakeWait::waited(Clock::time_point now, bool withWaitUnderWay) const {
  std::lock_guard guard(lock);
  // A since later than now would give a negative span, so only completed waits count.
  if (!withWaitUnderWay || since == Clock::time_point() || now < since) return ended;
  return ended + (now - since);
}

}  // namespace hv
