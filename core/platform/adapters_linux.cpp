/*
 * Builds the list of network adapters from getifaddrs. That call returns one entry per interface
 * and address, so entries are merged into one Adapter per interface name. Each adapter gets a
 * hasGateway flag from the kernel's IPv4 route table and the IPv4 addresses of its entries.
 */
#include "platform/platform.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace hv::platform {
namespace {

// Interfaces that carry a route through a gateway, from the kernel's IPv4
// routing table (the counterpart of an adapter's gateway list).
std::set<std::string> interfacesWithGateway() {
  // If /proc/net/route cannot be read, the set stays empty and every adapter reports no gateway.
  std::set<std::string> names;
  std::ifstream table("/proc/net/route");
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway;
    unsigned flags = 0;
    // The Gateway column is kept as text; only Flags is read as hexadecimal. A line that does not
    // parse is skipped.
    if (!(fields >> name >> destination >> gateway >> std::hex >> flags)) continue;
    // A gateway of all zeros marks a directly attached route, which does not count.
    if ((flags & RTF_UP) && (flags & RTF_GATEWAY) && gateway != "00000000") names.insert(name);
  }
  return names;
}

}  // namespace

std::optional<std::vector<Adapter>> listAdapters() {
  struct ifaddrs* list = nullptr;
  // Nothing here means the query failed, which is distinct from an empty list.
  if (getifaddrs(&list) != 0) return std::nullopt;
  const auto gateways = interfacesWithGateway();
  std::vector<Adapter> adapters;
  for (auto* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    // The search is by name because one interface appears once for each address it has.
    auto it = std::find_if(adapters.begin(), adapters.end(),
                           [&](const Adapter& a) { return a.name == entry->ifa_name; });
    if (it == adapters.end()) {
      Adapter adapter;
      adapter.name = entry->ifa_name;
      // Flags come from the interface's first entry. It counts as up only when it is both up and
      // running.
      adapter.up = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
      adapter.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
      adapter.hasGateway = gateways.count(adapter.name) > 0;
      adapters.push_back(std::move(adapter));
      // push_back may move the vector's storage, so the iterator is taken again.
      it = adapters.end() - 1;
    }
    // Only IPv4 addresses are kept; an interface without one still appears with an empty list.
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
      char text[INET_ADDRSTRLEN] = {};
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) it->ipv4.emplace_back(text);
    }
  }
  freeifaddrs(list);
  return adapters;
}

}  // namespace hv::platform
