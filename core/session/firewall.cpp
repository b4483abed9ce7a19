#include "session/firewall.h"

#include <stdexcept>

namespace hv {

// A Linux desktop has no per-application inbound rules or protected-folder
// allow-list for the program to set up: what remains is the port check, and
// the set-up itself has nothing to change.
void ensureFirewall(std::int64_t port) {
  if (port < 1 || port > 65535) throw std::runtime_error("Port 1–65535 arasında olmalı.");
}

int configureFirewall(std::int64_t port) { return port < 1 || port > 65535 ? 1 : 0; }

}  // namespace hv
