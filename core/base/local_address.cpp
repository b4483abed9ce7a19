#include <arpa/inet.h>

#include <cstdlib>

#include "base/utilities.h"

namespace hv {

std::string chooseLocalAddress(const std::vector<platform::Adapter>& adapters) {
  std::string fallback = "127.0.0.1";
  for (const auto& adapter : adapters) {
    if (!adapter.up || adapter.loopback) continue;
    for (const auto& address : adapter.ipv4) {
      if (address.rfind("169.254.", 0) == 0) continue;
      fallback = address;
      if (adapter.hasGateway) return address;
    }
  }
  return fallback;
}

std::string localAddress() {
  // Test configuration: keeps every code a test publishes on loopback, since
  // tests never send traffic to another interface. Read once, before the
  // threads that could change the environment start.
  static const std::string configured = [] {
    const char* value = std::getenv("HALVIO_LOCAL_ADDRESS");
    in_addr parsed{};
    return value != nullptr && ::inet_pton(AF_INET, value, &parsed) == 1 ? std::string(value) : std::string();
  }();
  if (!configured.empty()) return configured;
  const auto adapters = platform::listAdapters();
  if (!adapters) return "127.0.0.1";
  return chooseLocalAddress(*adapters);
}

}  // namespace hv
