#include "public_address.h"

#include <arpa/inet.h>

#include <algorithm>

#include "http_json.h"

namespace halvio_cloud {

std::string normalAddress(const std::string& text) {
  unsigned char address[16];
  char written[INET6_ADDRSTRLEN] = {};
  if (inet_pton(AF_INET, text.c_str(), address) == 1) return inet_ntop(AF_INET, address, written, sizeof written);
  if (inet_pton(AF_INET6, text.c_str(), address) != 1) return {};
  // A dual-stack socket reports IPv4 callers as ::ffff:a.b.c.d; the client
  // expects the IPv4 text.
  static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(mapped, mapped + 12, address)) return inet_ntop(AF_INET, address + 12, written, sizeof written);
  return inet_ntop(AF_INET6, address, written, sizeof written);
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
