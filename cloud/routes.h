#pragma once
// The server's handlers, registered so that each first tells the connection
// guard that its request has arrived whole. The HTTP library reads a body
// only after its pre-routing hook and just before the handler, so the start
// of the handler is the first moment the request is known to be complete;
// from there on the time is the server's (a password hash, a slow query),
// not the client's, and must not count against the client's limit.
#include <httplib.h>

#include <string>
#include <utility>
#include <vector>

#include "connection_guard.h"

namespace halvio_cloud {

// One registration as the server gets it (the handler already wrapped).
struct Route {
  std::string method;
  std::string pattern;
  httplib::Server::Handler handler;
};

class Routes {
 public:
  Routes(httplib::Server& server, ConnectionGuard& guard) : server_(server), guard_(guard) {}

  Routes& Get(const std::string& pattern, httplib::Server::Handler handler) {
    server_.Get(pattern, keep("GET", pattern, wrap(std::move(handler))));
    return *this;
  }
  Routes& Post(const std::string& pattern, httplib::Server::Handler handler) {
    server_.Post(pattern, keep("POST", pattern, wrap(std::move(handler))));
    return *this;
  }
  Routes& Put(const std::string& pattern, httplib::Server::Handler handler) {
    server_.Put(pattern, keep("PUT", pattern, wrap(std::move(handler))));
    return *this;
  }
  Routes& Patch(const std::string& pattern, httplib::Server::Handler handler) {
    server_.Patch(pattern, keep("PATCH", pattern, wrap(std::move(handler))));
    return *this;
  }
  Routes& Delete(const std::string& pattern, httplib::Server::Handler handler) {
    server_.Delete(pattern, keep("DELETE", pattern, wrap(std::move(handler))));
    return *this;
  }

  // When set, every registration is also kept here, so that a caller can run
  // the handlers in process without a socket (the request-handling fuzz
  // target).
  std::vector<Route>* recorded = nullptr;

 private:
  httplib::Server::Handler keep(const char* method, const std::string& pattern, httplib::Server::Handler handler) {
    if (recorded) recorded->push_back({method, pattern, handler});
    return handler;
  }
  httplib::Server::Handler wrap(httplib::Server::Handler handler) {
    return [&guard = guard_, handler = std::move(handler)](const httplib::Request& request,
                                                           httplib::Response& response) {
      guard.arrived(request.remote_port);
      handler(request, response);
    };
  }

  httplib::Server& server_;
  ConnectionGuard& guard_;
};

}  // namespace halvio_cloud
