#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "session/raw.h"

namespace hv {

// A connected TCP socket, non-blocking, with Nagle's algorithm off.
class TcpRaw final : public Raw {
 public:
  // peer: the other side's IPv4 address as text, when known.
  explicit TcpRaw(int socket, std::string peer = {});
  ~TcpRaw() override;
  TcpRaw(const TcpRaw&) = delete;
  TcpRaw& operator=(const TcpRaw&) = delete;

  int read(unsigned char* buffer, std::size_t length) override;
  int write(const unsigned char* data, std::size_t length) override;
  // Shuts the socket down, which wakes a thread waiting on it. The descriptor
  // itself is released only by the destructor: closing it here would let the
  // number be reused while another thread may still poll it.
  void close() override;
  void waitReady(bool forWrite, std::chrono::milliseconds timeout) override;
  const std::string& peerAddress() const { return peer; }
  // Whether the other side has closed or reset the connection, or this side
  // has; asks the system without waiting and reads nothing.
  bool peerGone() const;
  std::chrono::steady_clock::time_point lastArrival() const override {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(arrivedAt.load()));
  }
  // Whether any byte has come from the other side.
  bool heard() const { return arrivedAt.load() != 0; }
  // Whether bytes from the other side wait in the system for this side to
  // read them; asks without waiting and reads nothing.
  bool unreadWaiting() const;
  // Whether the other side ended the connection, closing or resetting it,
  // before any byte came from it: what a sharing host that turns a
  // connection away before TLS does.
  bool endedUnheard() const { return endedByPeer.load() && !heard(); }

 private:
  const int socket;
  const std::string peer;
  std::atomic<bool> closed{false};
  // When a byte last came (steady clock ticks); 0 before any.
  std::atomic<std::int64_t> arrivedAt{0};
  std::atomic<bool> endedByPeer{false};
  // The TLS library asks for a record's 5-byte header and then its body in
  // separate reads; reading ahead turns those into one system call. Only the
  // channel's reader touches it.
  std::vector<unsigned char> readAhead;
  std::size_t aheadStart = 0;
  std::size_t aheadEnd = 0;
};

// A listening IPv4 TCP socket, exclusive like a Windows exclusive bind: no
// other socket may listen on the port while this one does. It binds over the
// TIME_WAIT connections of earlier sessions (SO_REUSEADDR, which on Linux
// never lets a second listener share the port).
class TcpListener {
 public:
  // Port 0 takes any free port. Throws "TCP dinleyici oluşturulamadı.",
  // "Dinleme adresi geçersiz." or "Port kullanılıyor; paylaşım başlatılamadı.".
  TcpListener(const std::string& address, int port);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // The port bound.
  int port() const { return bound; }
  // Waits for the next connection; null once shut down. Any other failure
  // to accept (the process out of descriptors or memory, for example)
  // throws "Yeni bağlantılar kabul edilemiyor." with the system's reason.
  std::shared_ptr<TcpRaw> accept();
  // Wakes a blocked accept. The descriptor is closed only by the destructor,
  // after the accepting thread has let go of it.
  void shutDown();

 private:
  const int socket;
  int bound;
  std::atomic<bool> shut{false};
};

// Connects to host:port over IPv4, trying each resolved address with its own
// timeout. Throws "Adres çözülemedi." or "TCP bağlantısı kurulamadı. WebRTC deneniyor.".
std::shared_ptr<TcpRaw> connectTcp(const std::string& host, int port, int timeoutMs);

}  // namespace hv
