#pragma once
// The back end's HTTPS server: event-driven, so an idle connection, or one
// whose request waits for a worker, holds no thread. TLS handshakes and
// requests are read on a few event threads; each complete request goes to a
// small pool of workers that run the handler (which may block on the
// database), and its answer is written back on the event threads.
//
// Every connection has a total time to deliver a complete request (TLS
// handshake included), counted from its accept and again from each answer;
// the time its request waits for a worker and runs is the server's and is
// not counted. Past it the connection is closed: a client that sends one byte
// a second holds nothing for long.
//
// A connection costs little until its client sends something: its TLS state
// is made when the first bytes arrive. What a request cannot be read as ends
// that connection with its HTTP status, and whatever fails while one
// connection is served ends that connection alone. After many connections
// close, the memory they held goes back to the system once the server is
// quiet (memory_return.h).
#include <httplib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "serving_limits.h"

namespace halvio_cloud {

// An address to listen on: IPv4 or IPv6 text, and a port (0: any free one).
struct Endpoint {
  std::string address;
  int port = 0;
};

class HttpsServer {
 public:
  // The handler gets the request with its path, target, headers, body and the
  // caller's address and port (its own to change, e.g. for the path's
  // matches); it fills in the response. It runs on a worker, several at once.
  using Handler = std::function<void(httplib::Request&, httplib::Response&)>;

  // Loads the certificate chain and key (PEM files); throws when they do not load.
  HttpsServer(const std::filesystem::path& certificate, const std::filesystem::path& key, ServingLimits limits,
              Handler handler);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Listens on every endpoint (full backlog); returns them with the ports
  // actually bound. Throws std::runtime_error naming the endpoint that failed.
  std::vector<Endpoint> bind(const std::vector<Endpoint>& endpoints);
  // Serves until stop().
  void run();
  // Safe from any thread, also before run().
  void stop();

  // The event loop, workers and counts; only the source file knows it.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace halvio_cloud
