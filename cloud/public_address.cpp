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

std::string callerAddress(const std::string& remote, const std::string& forwardedFor,
                          const std::vector<std::string>& trustedProxies) {
  const std::string connection = normalAddress(remote);
  if (forwardedFor.empty() || connection.empty() ||
      std::find(trustedProxies.begin(), trustedProxies.end(), connection) == trustedProxies.end())
    return connection.empty() ? remote : connection;
  // Entries before the last were written by whoever sent the request to the
  // proxy; only the last one is the proxy's own observation.
  const auto comma = forwardedFor.rfind(',');
  std::string last = comma == std::string::npos ? forwardedFor : forwardedFor.substr(comma + 1);
  const auto first = last.find_first_not_of(" \t");
  const auto end = last.find_last_not_of(" \t");
  last = first == std::string::npos ? std::string() : last.substr(first, end - first + 1);
  const std::string forwarded = normalAddress(last);
  return forwarded.empty() ? connection : forwarded;
}

namespace {

// A proxy that adds a header line of its own puts it last.
std::string lastForwardedLine(const httplib::Request& request) {
  const auto lines = request.get_header_value_count("X-Forwarded-For");
  return lines == 0 ? std::string() : request.get_header_value("X-Forwarded-For", lines - 1);
}

}  // namespace

void believeForwardedCaller(httplib::Request& request, const std::vector<std::string>& trustedProxies) {
  if (trustedProxies.empty() || !request.has_header("X-Forwarded-For")) return;
  const std::string connection = normalAddress(request.remote_addr);
  if (std::find(trustedProxies.begin(), trustedProxies.end(), connection) == trustedProxies.end()) return;
  request.remote_addr = callerAddress(request.remote_addr, lastForwardedLine(request), trustedProxies);
}

void registerPublicAddress(Routes& server, RequestCounters& counters, std::vector<std::string> trustedProxies) {
  for (auto& proxy : trustedProxies) proxy = normalAddress(proxy);
  server.Get("/ip", [&counters, trustedProxies](const httplib::Request& request, httplib::Response& response) {
    counters.add("publicAddress");
    sendJson(response, 200, {{"ip", callerAddress(request.remote_addr, lastForwardedLine(request), trustedProxies)}});
  });
}

}  // namespace halvio_cloud
