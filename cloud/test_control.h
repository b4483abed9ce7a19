#pragma once
// The control endpoint for tests, present only when the back end was started
// with --test:
//   POST /control/faults   {"prefix": "/ip", "method": "GET", "count": 1,
//                           "delayMs": 0, "status": 500, "body": "...",
//                           "bodyBytes": 262144, "contentType": "...",
//                           "headers": {"Location": "..."}, "chunked": false}
//       the next `count` requests whose path starts with `prefix` (and whose
//       method matches, when given) wait `delayMs`, then get the canned reply
//       when one of status/body/bodyBytes is given, else go on as usual.
//       "bodyBytes" makes a JSON body of exactly that many bytes; "chunked"
//       sends the body without a length, in pieces.
//   GET  /control/counters  request counts by kind and the latest requests
//   POST /control/reset     forgets faults, counts and the request log
//   POST /control/customToken {"uid": "..."} -> {"token": a custom token}
//   POST /control/revokeRefreshTokens {"uid": "..."}  the account's refresh tokens stop working
//   POST /control/clock {"advanceSeconds": N}  moves the clock of what expires forward
//   POST /control/clock {"frozen": true|false}  stops the clock at its moment, or lets it run again
#include <httplib.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "identity.h"
#include "request_counters.h"
#include "routes.h"

namespace halvio_cloud {

class TestControl {
 public:
  TestControl(RequestCounters& counters, Identity& identity, Clock& clock)
      : counters_(counters), identity_(identity), clock_(clock) {}

  void registerRoutes(Routes& server);
  // Applies the first matching fault; true when it answered the request.
  bool intercept(const httplib::Request& request, httplib::Response& response);

 private:
  struct Fault {
    std::string prefix;
    std::string method;
    int remaining = 1;
    int delayMs = 0;
    std::optional<int> status;
    std::optional<std::string> body;
    std::string contentType = "application/json";
    bool chunked = false;
    httplib::Headers headers;
  };

  RequestCounters& counters_;
  Identity& identity_;
  Clock& clock_;
  std::mutex mutex_;
  std::vector<Fault> faults_;
};

}  // namespace halvio_cloud
