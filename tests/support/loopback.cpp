#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>

namespace hv::test {

LoopbackListener::LoopbackListener(int backlog) : socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket, backlog) != 0 || ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (socket >= 0) ::close(socket);
    throw std::runtime_error("listen on 127.0.0.1 failed");
  }
  number = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { ::close(socket); }

int LoopbackListener::accept() const {
  const int connection = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) throw std::runtime_error("accept failed");
  return connection;
}

namespace {

// The lowest port the kernel hands to outgoing connections.
int firstEphemeralPort() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return range >> low && low > 0 ? low : 32768;
}

bool bindsOnEveryAddress(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool bound = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (s >= 0) ::close(s);
  return bound;
}

}  // namespace

// A port below the range the kernel gives outgoing connections: a port the
// kernel chose for a listener of ours could be handed to any connection a
// moment after it is released (a test's request to its back end), and the
// program that was to listen on it then finds it taken.
int freeLoopbackPort() {
  const int below = firstEphemeralPort();
  constexpr int lowest = 10000;
  if (below - lowest >= 1000) {
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(lowest, below - 1);
    for (int attempt = 0; attempt < 200; ++attempt)
      if (const int port = pick(random); bindsOnEveryAddress(port)) return port;
  }
  return LoopbackListener(1).port();
}

bool acceptsOnLoopback(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool accepted = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (s >= 0) ::close(s);
  return accepted;
}

}  // namespace hv::test
