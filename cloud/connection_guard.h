#pragma once
// Keeps slow clients from holding the server's workers. The HTTP library
// gives each read its own timeout, so a client that sends one byte a second
// keeps a worker forever. Here every connection has a total time to deliver
// a complete request (TLS handshake included), counted from its accept and
// again from each answered request; the time its handler takes is the
// server's and is not counted. Past it the socket is shut down, which
// ends the worker's wait at once. stopAll() does the same to every
// connection, so the server can end promptly.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace halvio_cloud {

class ConnectionGuard {
 public:
  explicit ConnectionGuard(std::chrono::milliseconds limit);
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // Starts watching the connections accepted on this local port (one more
  // for each call).
  void watch(int port);
  // A whole request from this remote port reached its handler: until it is
  // answered the time is the server's, not the client's, and the limit waits.
  void arrived(int remotePort);
  // The connection from this remote port had a request answered.
  void answered(int remotePort);
  // Shuts every connection down, now and from now on.
  void stopAll();

 private:
  struct Connection {
    ino_t inode;  // tells a new socket from an old one that had the same number
    int remotePort;
    std::chrono::steady_clock::time_point since;
  };
  void run();
  // Brings the table up to date with the process's open connections.
  void scan();

  const std::chrono::milliseconds limit_;
  std::set<int> watchedPorts();
  std::mutex portsLock_;  // never held while lock_ is taken
  std::set<int> ports_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool ending_ = false;
  bool stopping_ = false;
  std::map<int, Connection> connections_;
  // Remote ports whose request is being handled.
  std::set<int> handling_;
  std::thread watcher_;
};

}  // namespace halvio_cloud
