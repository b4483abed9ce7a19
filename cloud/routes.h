#pragma once
// The server's handlers by method and path pattern (a regular expression that
// must match the whole path; its groups are in request.matches). The first
// registered pattern that matches wins; a HEAD request is served by the GET
// handlers.
#include <httplib.h>

#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace halvio_cloud {

class Routes {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  Routes& Get(const std::string& pattern, Handler handler) { return add("GET", pattern, std::move(handler)); }
  Routes& Post(const std::string& pattern, Handler handler) { return add("POST", pattern, std::move(handler)); }
  Routes& Put(const std::string& pattern, Handler handler) { return add("PUT", pattern, std::move(handler)); }
  Routes& Patch(const std::string& pattern, Handler handler) { return add("PATCH", pattern, std::move(handler)); }
  Routes& Delete(const std::string& pattern, Handler handler) { return add("DELETE", pattern, std::move(handler)); }

  // Runs the first matching handler; false when none matches.
  bool dispatch(httplib::Request& request, httplib::Response& response) const {
    const std::string& method = request.method == "HEAD" ? std::string("GET") : request.method;
    for (const auto& route : routes_) {
      if (route.method != method || !std::regex_match(request.path, request.matches, route.pattern)) continue;
      route.handler(request, response);
      return true;
    }
    return false;
  }

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  Routes& add(const char* method, const std::string& pattern, Handler handler) {
    routes_.push_back({method, std::regex(pattern), std::move(handler)});
    return *this;
  }

  std::vector<Route> routes_;
};

}  // namespace halvio_cloud
