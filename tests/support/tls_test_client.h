#pragma once
// A client of the back end's HTTPS server made of OpenSSL and a socket, for
// what curl does not send: exact request bytes (a chunked body with its
// trailer), a connection that sends nothing or is kept open idle, a source
// address of the test's choosing (another loopback address is another
// caller). Certificates are not checked. Every blocking call is bounded.
// Users link OpenSSL::SSL.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "support/cloud_server.h"

namespace hv::test {

// A plain TCP connection to 127.0.0.1:port from a loopback source address;
// -1 when it could not be made. Reads and writes give up after 30 s.
inline int tcpSocketFrom(const char* source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval bound{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &address.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True once the server has closed the connection (a read sees its end).
inline bool closedByServer(int fd) {
  char byte;
  const ssize_t read = ::recv(fd, &byte, 1, 0);
  return read == 0 || (read < 0 && errno == ECONNRESET);
}

// A kept-alive TLS connection that makes requests one after another.
class TlsClient {
 public:
  explicit TlsClient(int port, const char* source = "127.0.0.1")
      : context_(SSL_CTX_new(TLS_client_method()), SSL_CTX_free), ssl_(nullptr, SSL_free) {
    SSL_CTX_set_verify(context_.get(), SSL_VERIFY_NONE, nullptr);
    fd_ = tcpSocketFrom(source, port);
    if (fd_ < 0) return;
    ssl_.reset(SSL_new(context_.get()));
    SSL_set_fd(ssl_.get(), fd_);
    handshaken_ = SSL_connect(ssl_.get()) == 1;
  }
  ~TlsClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;
  bool handshaken() const { return handshaken_; }

  // Still open: nothing but session tickets to read, and no end.
  bool open() {
    if (!handshaken_) return false;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    char byte;
    const int read = SSL_read(ssl_.get(), &byte, 1);
    const bool open = read <= 0 && SSL_get_error(ssl_.get(), read) == SSL_ERROR_WANT_READ;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return open;
  }

  // GET `path`: the status and body, or status 0 when the connection failed.
  std::pair<int, std::string> get(const std::string& path) {
    const auto reply = exchange("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return {static_cast<int>(reply.status), reply.body};
  }

  // Sends the bytes as they stand and reads one answer (status 0: none).
  // All of them are sent even when the server answers before the end, as a
  // client does that writes its request before it reads. With `piece`, in
  // writes of that many bytes: each is a TLS record of its own, which the
  // server reads apart, so that a request reaches it in pieces.
  RawReply exchange(const std::string& request, std::size_t piece = 0) {
    if (!handshaken_) return {};
    for (std::size_t sent = 0; sent < request.size();) {
      const std::size_t size = piece == 0 ? request.size() - sent : std::min(piece, request.size() - sent);
      const int wrote = SSL_write(ssl_.get(), request.data() + sent, static_cast<int>(size));
      if (wrote <= 0) break;
      sent += static_cast<std::size_t>(wrote);
    }
    std::string reply;
    std::size_t headerEnd = std::string::npos, length = 0;
    while (headerEnd == std::string::npos || reply.size() < headerEnd + 4 + length) {
      char buffer[4096];
      const int read = SSL_read(ssl_.get(), buffer, sizeof buffer);
      if (read <= 0) return {};
      reply.append(buffer, static_cast<std::size_t>(read));
      if (headerEnd == std::string::npos && (headerEnd = reply.find("\r\n\r\n")) != std::string::npos) {
        const auto field = reply.find("Content-Length: ");
        if (field != std::string::npos && field < headerEnd) length = std::stoul(reply.substr(field + 16));
      }
    }
    if (reply.size() < 12) return {};
    return {std::stol(reply.substr(9, 3)), reply.substr(headerEnd + 4, length)};
  }

  // Whatever the server still sends up to the connection's end; nothing
  // when it has not ended within the reads' 30 s.
  std::optional<std::string> rest() {
    if (!handshaken_) return std::nullopt;
    std::string received;
    char buffer[4096];
    for (;;) {
      errno = 0;
      const int read = SSL_read(ssl_.get(), buffer, sizeof buffer);
      if (read <= 0) break;
      received.append(buffer, static_cast<std::size_t>(read));
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    return received;
  }

 private:
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_;
  int fd_ = -1;
  bool handshaken_ = false;
};

}  // namespace hv::test
