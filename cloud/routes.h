#pragma once
// The server's handlers by method and path pattern. A pattern is the path
// itself, segment by segment; a segment "*" stands for any one non-empty
// segment, and a last segment "**" for the non-empty rest of the path, slashes
// included. What they stood for is handed to the handler as its parts. The
// first registered pattern that matches wins; a HEAD request is served by the
// GET handlers.
//
// Matching walks the path once per route and keeps no state per character:
// the path comes from the client, and a matcher that recurses or backtracks
// over it lets one long path end the process.
#include <httplib.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvio_cloud {

class Routes {
 public:
  // The parts of the path that "*" and "**" stood for, in order; views into
  // the request's path.
  using Parts = std::vector<std::string_view>;
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  using PartsHandler = std::function<void(const httplib::Request&, httplib::Response&, const Parts&)>;

  Routes& Get(std::string_view pattern, Handler handler) { return add("GET", pattern, wrap(std::move(handler))); }
  Routes& Post(std::string_view pattern, Handler handler) { return add("POST", pattern, wrap(std::move(handler))); }
  Routes& Put(std::string_view pattern, Handler handler) { return add("PUT", pattern, wrap(std::move(handler))); }
  Routes& Patch(std::string_view pattern, Handler handler) { return add("PATCH", pattern, wrap(std::move(handler))); }
  Routes& Delete(std::string_view pattern, Handler handler) { return add("DELETE", pattern, wrap(std::move(handler))); }
  Routes& Get(std::string_view pattern, PartsHandler handler) { return add("GET", pattern, std::move(handler)); }
  Routes& Post(std::string_view pattern, PartsHandler handler) { return add("POST", pattern, std::move(handler)); }
  Routes& Patch(std::string_view pattern, PartsHandler handler) { return add("PATCH", pattern, std::move(handler)); }
  Routes& Delete(std::string_view pattern, PartsHandler handler) { return add("DELETE", pattern, std::move(handler)); }

  // Runs the first matching handler; false when none matches.
  bool dispatch(const httplib::Request& request, httplib::Response& response) const;

  // The parts of `path` when it matches `pattern` (a pattern as above).
  static bool match(std::string_view pattern, std::string_view path, Parts& parts);

 private:
  struct Route {
    std::string method;
    std::string pattern;
    PartsHandler handler;
  };
  static PartsHandler wrap(Handler handler) {
    return [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response,
                                          const Parts&) { handler(request, response); };
  }
  Routes& add(const char* method, std::string_view pattern, PartsHandler handler) {
    routes_.push_back({method, std::string(pattern), std::move(handler)});
    return *this;
  }

  std::vector<Route> routes_;
};

}  // namespace halvio_cloud
