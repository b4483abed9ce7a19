#include "caller_address.h"

#include <arpa/inet.h>

#include <algorithm>

namespace halvio_cloud {

namespace {

// A dual-stack socket reports IPv4 callers as ::ffff:a.b.c.d.
bool mappedIpv4(const unsigned char (&address)[16]) {
  static constexpr unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::equal(prefix, prefix + 12, address);
}

}  // namespace

std::string normalAddress(const std::string& text) {
  unsigned char address[16];
  char written[INET6_ADDRSTRLEN] = {};
  if (inet_pton(AF_INET, text.c_str(), address) == 1) return inet_ntop(AF_INET, address, written, sizeof written);
  if (inet_pton(AF_INET6, text.c_str(), address) != 1) return {};
  // The client expects an IPv4 caller's address as IPv4 text.
  if (mappedIpv4(address)) return inet_ntop(AF_INET, address + 12, written, sizeof written);
  return inet_ntop(AF_INET6, address, written, sizeof written);
}

std::string addressKey(const std::string& address) {
  // A link-local caller's address names its interface too ("fe80::1%eth0").
  const std::string bare = address.substr(0, address.find('%'));
  unsigned char network[16];
  if (inet_pton(AF_INET6, bare.c_str(), network) != 1 || mappedIpv4(network)) {
    const std::string normal = normalAddress(bare);
    return normal.empty() ? address : normal;
  }
  std::fill(network + 8, network + 16, 0);
  char written[INET6_ADDRSTRLEN] = {};
  return std::string(inet_ntop(AF_INET6, network, written, sizeof written)) + "/64";
}

}  // namespace halvio_cloud
