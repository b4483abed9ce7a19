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
  const auto adapters = platform::listAdapters();
  if (!adapters) return "127.0.0.1";
  return chooseLocalAddress(*adapters);
}

}  // namespace hv
