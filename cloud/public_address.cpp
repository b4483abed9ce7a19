#include "public_address.h"

#include <arpa/inet.h>

#include <algorithm>

#include "http_json.h"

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

namespace {

// The last address of the forwarded header, the one the proxy added; "" when
// that is no address. Entries before it were written by whoever sent the
// request to the proxy, and a proxy that adds a header line of its own puts
// it last.
std::string forwardedAddress(const httplib::Request& request) {
  const auto lines = request.get_header_value_count("X-Forwarded-For");
  const std::string line = request.get_header_value("X-Forwarded-For", lines - 1);
  const auto comma = line.rfind(',');
  std::string last = comma == std::string::npos ? line : line.substr(comma + 1);
  const auto first = last.find_first_not_of(" \t");
  const auto end = last.find_last_not_of(" \t");
  last = first == std::string::npos ? std::string() : last.substr(first, end - first + 1);
  return normalAddress(last);
}

}  // namespace

void believeForwardedCaller(httplib::Request& request, const std::vector<std::string>& trustedProxies) {
  if (trustedProxies.empty() || !request.has_header("X-Forwarded-For")) return;
  const std::string connection = normalAddress(request.remote_addr);
  if (std::find(trustedProxies.begin(), trustedProxies.end(), connection) == trustedProxies.end()) return;
  const std::string forwarded = forwardedAddress(request);
  request.remote_addr = forwarded.empty() ? connection : forwarded;
}

void registerPublicAddress(Routes& server, RequestCounters& counters) {
  server.Get("/ip", [&counters](const httplib::Request& request, httplib::Response& response) {
    counters.add("publicAddress");
    const std::string address = normalAddress(request.remote_addr);
    sendJson(response, 200, {{"ip", address.empty() ? request.remote_addr : address}});
  });
}

}  // namespace halvio_cloud
