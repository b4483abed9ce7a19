#pragma once
// Waiting for one particular event of a connection that only the calling
// thread uses, with a deadline; other events stay queued for later.
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>

#include "platform/x11/x11_connection.h"

namespace hv::platform::x11 {

// True once an event that wanted accepts has been taken into event; false at
// the deadline or when the server is gone.
template <typename Wanted>
bool waitForEvent(Connection& connection, XEvent& event, std::chrono::steady_clock::time_point deadline,
                  Wanted wanted) {
  const auto predicate = [](Display*, XEvent* candidate, XPointer argument) -> Bool {
    return (*reinterpret_cast<Wanted*>(argument))(*candidate) ? True : False;
  };
  for (;;) {
    // Flushes what was sent and reads what arrived before looking.
    if (XCheckIfEvent(connection.display(), &event, predicate, reinterpret_cast<XPointer>(&wanted))) return true;
    if (connection.lost()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Short slices: events Xlib read into its own buffer meanwhile do not
    // wake poll.
    pollfd readable{ConnectionNumber(connection.display()), POLLIN, 0};
    ::poll(&readable, 1, int(std::min<long long>(left.count(), 20)));
  }
}

}  // namespace hv::platform::x11
