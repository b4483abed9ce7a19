#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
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

int freeLoopbackPort() { return LoopbackListener(1).port(); }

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
