#include "session/tcp_raw.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/failure_texts.h"

namespace hv {

namespace {
constexpr std::size_t kReadAhead = 64 * 1024;
}

int Raw::sendCallback(void* context, const unsigned char* data, std::size_t length) {
  return static_cast<Raw*>(context)->write(data, length);
}

int Raw::receiveCallback(void* context, unsigned char* buffer, std::size_t length) {
  return static_cast<Raw*>(context)->read(buffer, length);
}

TcpRaw::TcpRaw(int socket, std::string peer) : socket(socket), peer(std::move(peer)) {
  const int flags = fcntl(socket, F_GETFL);
  if (flags >= 0) fcntl(socket, F_SETFL, flags | O_NONBLOCK);
  int one = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TcpRaw::~TcpRaw() {
  close();
  ::close(socket);
}

namespace {

// What a failed recv or send says: the other side ended the connection (a
// reset, or a write after its close), or the call is to be tried again.
bool endedByOtherSide(int code) { return code == ECONNRESET || code == EPIPE; }

}  // namespace

int TcpRaw::read(unsigned char* buffer, std::size_t length) {
  if (closed.load()) return 0;
  if (aheadStart == aheadEnd) {
    // Large reads go straight to the caller; small ones fill the read-ahead.
    const bool direct = length >= kReadAhead / 2;
    if (!direct && readAhead.empty()) readAhead.resize(kReadAhead);
    unsigned char* const into = direct ? buffer : readAhead.data();
    const ssize_t got = ::recv(socket, into, direct ? length : readAhead.size(), 0);
    if (got <= 0) {
      const int code = got == 0 ? 0 : errno;
      if (got == 0 || endedByOtherSide(code)) endedByPeer.store(true);
      if (got == 0) return 0;
      return code == EAGAIN || code == EWOULDBLOCK || code == EINTR ? MBEDTLS_ERR_SSL_WANT_READ
                                                                     : MBEDTLS_ERR_NET_RECV_FAILED;
    }
    arrivedAt.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    if (direct) return static_cast<int>(got);
    aheadStart = 0;
    aheadEnd = static_cast<std::size_t>(got);
  }
  const std::size_t count = std::min(length, aheadEnd - aheadStart);
  std::memcpy(buffer, readAhead.data() + aheadStart, count);
  aheadStart += count;
  return static_cast<int>(count);
}

int TcpRaw::write(const unsigned char* data, std::size_t length) {
  if (closed.load()) return MBEDTLS_ERR_NET_SEND_FAILED;
  const ssize_t sent = ::send(socket, data, length, MSG_NOSIGNAL);
  if (sent >= 0) return static_cast<int>(sent);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MBEDTLS_ERR_SSL_WANT_WRITE;
  if (endedByOtherSide(errno)) endedByPeer.store(true);
  return MBEDTLS_ERR_NET_SEND_FAILED;
}

void TcpRaw::close() {
  if (closed.exchange(true)) return;
  ::shutdown(socket, SHUT_RDWR);
}

void TcpRaw::waitReady(bool forWrite, std::chrono::milliseconds timeout) {
  if (closed.load() || (!forWrite && aheadStart != aheadEnd)) return;
  pollfd entry{socket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  ::poll(&entry, 1, static_cast<int>(timeout.count()));
}

bool TcpRaw::unreadWaiting() const {
  int count = 0;
  return ::ioctl(socket, FIONREAD, &count) == 0 && count > 0;
}

bool TcpRaw::peerGone() const {
  if (closed.load()) return true;
  pollfd entry{socket, POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

TcpListener::TcpListener(const std::string& address, int port)
    : socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP)), bound(port) {
  if (socket < 0) throw std::runtime_error("TCP dinleyici oluşturulamadı.");
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
  if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
    ::close(socket);
    throw std::runtime_error("Dinleme adresi geçersiz.");
  }
  // A session this side ended leaves its connection in TIME_WAIT on the port
  // for a minute; without this, sharing could not start again on it until
  // then. On Linux the option still refuses a second listener on the port.
  const int one = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Connections are taken off the queue at once and handled side by side; a
  // short queue would drop a viewer's connection while clients that get cut
  // reconnect in a burst.
  if (::bind(socket, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(socket, SOMAXCONN) != 0) {
    ::close(socket);
    throw std::runtime_error("Port kullanılıyor; paylaşım başlatılamadı.");
  }
  socklen_t size = sizeof where;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&where), &size) == 0) bound = ntohs(where.sin_port);
}

TcpListener::~TcpListener() { ::close(socket); }

std::shared_ptr<TcpRaw> TcpListener::accept() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    const int s = ::accept4(socket, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
    if (s >= 0) {
      char text[INET_ADDRSTRLEN] = {};
      if (peer.sin_family != AF_INET || ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) == nullptr) text[0] = 0;
      return std::make_shared<TcpRaw>(s, text);
    }
    const int code = errno;
    if (shut.load()) return nullptr;
    switch (code) {
      // Linux hands a new connection's pending network error to accept: that
      // connection is lost, the listener is not.
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
      case EPERM:
      case ENETDOWN:
      case ENETUNREACH:
      case ENONET:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case EHOSTUNREACH:
      case EOPNOTSUPP:
        continue;
      default:
        throw std::runtime_error("Yeni bağlantılar kabul edilemiyor: " +
                                 systemFailureText(std::error_code(code, std::generic_category()), "accept"));
    }
  }
}

void TcpListener::shutDown() {
  shut.store(true);
  ::shutdown(socket, SHUT_RDWR);
}

namespace {

// True when the non-blocking connect of this socket completed within the time.
bool finishConnect(int socket, int timeoutMs) {
  pollfd entry{socket, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

}  // namespace

std::shared_ptr<TcpRaw> connectTcp(const std::string& host, int port, int timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0)
    throw std::runtime_error("Adres çözülemedi.");
  std::shared_ptr<TcpRaw> connected;
  for (auto* address = list; address != nullptr && !connected; address = address->ai_next) {
    const int s = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (s < 0) continue;
    auto raw = std::make_shared<TcpRaw>(s);
    if (::connect(s, address->ai_addr, address->ai_addrlen) == 0 ||
        (errno == EINPROGRESS && finishConnect(s, timeoutMs)))
      connected = std::move(raw);
  }
  freeaddrinfo(list);
  if (!connected) throw std::runtime_error("TCP bağlantısı kurulamadı. WebRTC deneniyor.");
  return connected;
}

}  // namespace hv
