#include "public_address.h"

#include "http_json.h"

namespace halvio_cloud {

void registerPublicAddress(Routes& server, RequestCounters& counters) {
  server.Get("/ip", [&counters](const httplib::Request& request, httplib::Response& response) {
    counters.add("publicAddress");
    sendJson(response, 200, {{"ip", request.remote_addr}});
  });
}

}  // namespace halvio_cloud
