#pragma once
// Clients that hold a sharing host's connections without knowing its PIN:
// each connects from a loopback address of its own choosing, finishes the TLS
// handshake and then sends its first packet a byte every few seconds,
// connecting again whenever the host cuts it. Used by tests and benchmarks to
// show that a real viewer still gets in beside them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "session/tcp_raw.h"
#include "session/tls.h"

namespace hv::test {

// A blocking TCP connection from source (an address of 127.0.0.0/8) to
// 127.0.0.1:port, handed over as the library's transport.
inline std::shared_ptr<TcpRaw> connectFrom(const std::string& source, int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw std::runtime_error("socket");
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(s);
    throw std::runtime_error("connect");
  }
  return std::make_shared<TcpRaw>(s);
}

class TricklingClients {
 public:
  TricklingClients(int count, std::string source, int port, std::string fingerprint,
                   std::chrono::milliseconds byteEvery = std::chrono::seconds(3))
      : source_(std::move(source)), port_(port), fingerprint_(std::move(fingerprint)), byteEvery_(byteEvery) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
  }
  ~TricklingClients() {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  TricklingClients(const TricklingClients&) = delete;
  TricklingClients& operator=(const TricklingClients&) = delete;

  // How many TLS handshakes with the host have been finished so far.
  int handshakes() const { return handshakes_.load(); }
  // Waits (bounded) until at least n handshakes have been finished.
  bool waitForHandshakes(int n, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock guard(lock_);
    return progress_.wait_for(guard, limit, [&] { return handshakes_.load() >= n; });
  }

 private:
  // Sleeps for the time unless the clients are being stopped; false then.
  bool pause(std::chrono::milliseconds time) {
    std::unique_lock guard(lock_);
    return !wake_.wait_for(guard, time, [&] { return stopping_; });
  }

  void run() {
    std::string hello;
    framePacket(hello, {{"Kind", "hello"}, {"Text", std::string(4000, '7')}});
    while (pause(std::chrono::milliseconds(100))) {
      try {
        auto raw = connectFrom(source_, port_);
        Tls tls(raw, nullptr, fingerprint_);
        {
          std::lock_guard guard(lock_);
          ++handshakes_;
        }
        progress_.notify_all();
        for (std::size_t i = 0; i < hello.size(); ++i) {
          tls.writeAll(reinterpret_cast<const unsigned char*>(&hello[i]), 1);
          if (!pause(byteEvery_)) return;
        }
      } catch (const std::exception&) {
        // Cut by the host, or refused before TLS: connect again.
      }
    }
  }

  const std::string source_;
  const int port_;
  const std::string fingerprint_;
  const std::chrono::milliseconds byteEvery_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable progress_;
  bool stopping_ = false;
  std::atomic<int> handshakes_{0};
  std::vector<std::thread> threads_;
};

}  // namespace hv::test
