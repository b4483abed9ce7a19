#include "public_address.h"

#include "http_json.h"

namespace halvio_cloud {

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
