#pragma once
#include <cstdint>

namespace hv {

// Makes sure viewers can reach the listener on this port; raises the user's
// text when they cannot.
void ensureFirewall(std::int64_t port);
// The elevated set-up's work; 0 in place, 1 rules missing, 4 folder access failed.
int configureFirewall(std::int64_t port);

}  // namespace hv
