#pragma once

namespace hv::test {

// A listening TCP socket on 127.0.0.1 with a port the system chose, closed
// with the object; tests and benchmarks play a peer of the library with it.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 16);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // The next connection's socket; throws std::runtime_error when none comes.
  int accept() const;
  int port() const { return number; }

 private:
  int socket = -1;
  int number = 0;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

// True when something accepts TCP connections on 127.0.0.1 at port: for
// waiting until a server of another program is up.
bool acceptsOnLoopback(int port);

}  // namespace hv::test
