#pragma once
// Clients that hold a sharing host's connections without knowing its PIN, as
// long as the host lets them, and connect again whenever it cuts them. Each
// comes from a loopback address of its own and either finishes TLS and then
// sends nothing, sends its first packet a byte every few seconds, connects
// without ever starting TLS, sends the first byte of a viewer's handshake
// and then nothing, or the whole of it a byte every 0.9 s, sends wrong PINs
// one connection after another, or names the largest packet in a first
// length header and then sends nothing, or that many bytes of junk. Used by
// tests and benchmarks to show that a viewer with the right PIN still gets
// in beside them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "session/tcp_raw.h"
#include "session/tls.h"
#include "support/trickling_clients.h"

namespace hv::test {

enum class Holding { Idle, Dribbling, PlainTcp, HandshakeByte, HandshakeTrickle, WrongPins, LengthAlone, JunkBody };

inline const char* holdingName(Holding how) {
  switch (how) {
    case Holding::Idle:
      return "idle after TLS";
    case Holding::Dribbling:
      return "a byte every 3 s";
    case Holding::PlainTcp:
      return "plain TCP";
    case Holding::HandshakeByte:
      return "one byte of a handshake";
    case Holding::HandshakeTrickle:
      return "a handshake, a byte every 0.9 s";
    case Holding::WrongPins:
      return "wrong PINs";
    case Holding::LengthAlone:
      return "8 MiB length alone";
    case Holding::JunkBody:
      return "8 MiB of junk";
  }
  return "";
}

// The loopback address number n (from 1): 127.0.0.1 to 127.0.0.254, then
// on from 127.0.1.1, never one that ends in 0 or 255.
inline std::string loopbackAddress(int n) {
  const int k = n - 1;
  const int third = k / 254;
  return "127." + std::to_string(third / 256) + "." + std::to_string(third % 256) + "." + std::to_string(k % 254 + 1);
}

// The first bytes a viewer's TLS sends, its ClientHello, as they go out: the
// handshake is given no time to go on.
inline const std::string& viewerClientHello() {
  class Capture final : public Raw {
   public:
    int read(unsigned char*, std::size_t) override { return MBEDTLS_ERR_SSL_WANT_READ; }
    int write(const unsigned char* data, std::size_t length) override {
      sent.append(reinterpret_cast<const char*>(data), length);
      return static_cast<int>(length);
    }
    void close() override {}
    void waitReady(bool, std::chrono::milliseconds) override {}
    std::string sent;
  };
  static const std::string hello = [] {
    auto capture = std::make_shared<Capture>();
    try {
      Tls(capture, nullptr, std::string(64, '0'), std::chrono::milliseconds(0));
    } catch (const std::exception&) {
      // Its time is up once the ClientHello has gone.
    }
    return capture->sent;
  }();
  return hello;
}

// 127.0.0.2, 127.0.0.3, ... perAddress times each, for addresses addresses.
inline std::vector<std::string> loopbackSources(int addresses, int perAddress, int first = 2) {
  std::vector<std::string> sources;
  for (int a = 0; a < addresses; ++a)
    for (int i = 0; i < perAddress; ++i) sources.push_back(loopbackAddress(first + a));
  return sources;
}

class HoldingClients {
 public:
  // One client per source address given. pause: the wait before each
  // connection, the first included; given pauseMost as well, each wait is
  // drawn anew between the two, as people who try again do not keep time
  // with each other.
  HoldingClients(Holding how, std::vector<std::string> sources, int port, std::string fingerprint,
                 std::chrono::milliseconds pause = std::chrono::milliseconds(100),
                 std::chrono::milliseconds pauseMost = std::chrono::milliseconds(0))
      : how_(how), port_(port), fingerprint_(std::move(fingerprint)), pause_(pause),
        pauseMost_(std::max(pause, pauseMost)), current_(sources.size()) {
    for (std::size_t i = 0; i < sources.size(); ++i)
      threads_.emplace_back([this, i, source = sources[i]] { run(i, source); });
  }
  // clients clients whose connections, one after the other, come from the
  // next address of the pool in turn, whoever makes them.
  HoldingClients(Holding how, int clients, std::vector<std::string> pool, int port, std::string fingerprint,
                 std::chrono::milliseconds pause = std::chrono::milliseconds(100),
                 std::chrono::milliseconds pauseMost = std::chrono::milliseconds(0))
      : how_(how), port_(port), fingerprint_(std::move(fingerprint)), pause_(pause),
        pauseMost_(std::max(pause, pauseMost)), current_(std::size_t(clients)), pool_(std::move(pool)) {
    for (int i = 0; i < clients; ++i) threads_.emplace_back([this, i] { run(std::size_t(i), {}); });
  }
  ~HoldingClients() {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
      for (auto& raw : current_)
        if (raw) raw->close();
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  HoldingClients(const HoldingClients&) = delete;
  HoldingClients& operator=(const HoldingClients&) = delete;

  // Connections made so far (for TLS clients: handshakes finished).
  int connections() const { return connections_.load(); }
  // Of the wrong PINs sent: those the host answered as wrong, and those whose
  // connection the host ended after the PIN had gone, without an answer.
  int answered() const { return answered_.load(); }
  int endedAfterPin() const { return endedAfterPin_.load(); }

 private:
  bool stopping() {
    std::lock_guard guard(lock_);
    return stopping_;
  }
  // Sleeps for the time unless the clients are being stopped; false then.
  bool pause(std::chrono::milliseconds time) {
    std::unique_lock guard(lock_);
    return !wake_.wait_for(guard, time, [&] { return stopping_; });
  }
  // The wait before a client's next connection.
  std::chrono::milliseconds nextPause() {
    if (pauseMost_ == pause_) return pause_;
    thread_local std::mt19937 chance{std::random_device{}()};
    return std::chrono::milliseconds(
        std::uniform_int_distribution<std::int64_t>(pause_.count(), pauseMost_.count())(chance));
  }
  // Waits until the host closes the connection (or the clients stop).
  void holdUntilClosed(Raw& raw) {
    while (holdOpen(raw, std::chrono::milliseconds(200))) {
    }
  }
  // Waits for the time unless the host closes the connection or the
  // clients stop meanwhile; false then.
  bool holdOpen(Raw& raw, std::chrono::milliseconds time) {
    unsigned char sink[512];
    const auto until = std::chrono::steady_clock::now() + time;
    for (;;) {
      if (stopping()) return false;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0)) return true;
      raw.waitReady(false, std::min(left, std::chrono::milliseconds(200)));
      const int got = raw.read(sink, sizeof sink);
      if (got == 0 || (got < 0 && got != MBEDTLS_ERR_SSL_WANT_READ)) return false;
    }
  }

  // A body of the largest size that is no JSON, shared by all clients.
  static const std::string& junk() {
    static const std::string bytes(kMaxPacket, 'j');
    return bytes;
  }

  void run(std::size_t index, const std::string& source) {
    std::string hello;
    framePacket(hello, {{"Kind", "hello"}, {"Text", how_ == Holding::WrongPins ? "00000000" : std::string(4000, '7')}});
    while (pause(nextPause())) {
      try {
        auto raw = connectFrom(pool_.empty() ? source : pool_[nextInPool_++ % pool_.size()], port_);
        {
          std::lock_guard guard(lock_);
          if (stopping_) return;
          current_[index] = raw;
        }
        if (how_ == Holding::PlainTcp) {
          ++connections_;
          holdUntilClosed(*raw);
          continue;
        }
        if (how_ == Holding::HandshakeByte || how_ == Holding::HandshakeTrickle) {
          ++connections_;
          const std::string& handshake = viewerClientHello();
          const std::size_t bytes = how_ == Holding::HandshakeByte ? 1 : handshake.size();
          for (std::size_t i = 0; i < bytes; ++i) {
            if (raw->write(reinterpret_cast<const unsigned char*>(&handshake[i]), 1) != 1) break;
            if (i + 1 < bytes && !holdOpen(*raw, std::chrono::milliseconds(900))) break;
          }
          holdUntilClosed(*raw);
          continue;
        }
        Tls tls(raw, nullptr, fingerprint_);
        ++connections_;
        if (how_ == Holding::Idle) {
          holdUntilClosed(*raw);
        } else if (how_ == Holding::LengthAlone || how_ == Holding::JunkBody) {
          const unsigned char length[4] = {std::uint8_t(kMaxPacket >> 24), std::uint8_t(kMaxPacket >> 16),
                                           std::uint8_t(kMaxPacket >> 8), std::uint8_t(kMaxPacket)};
          tls.writeAll(length, sizeof length);
          if (how_ == Holding::JunkBody)
            tls.writeAll(reinterpret_cast<const unsigned char*>(junk().data()), junk().size());
          holdUntilClosed(*raw);
        } else if (how_ == Holding::WrongPins) {
          tls.writeAll(reinterpret_cast<const unsigned char*>(hello.data()), hello.size());
          try {
            // The refusal, after the host's pause; or, while a session runs,
            // that the host is busy, which answers no guess.
            if (tls.readPacket().value("Text", "") == "PIN yanlış veya kod yenilenmiş.") ++answered_;
          } catch (const std::exception& ended) {
            // Not counted when the clients are stopping, nor when this side
            // gave up waiting (the host keeps guesses waiting their turn).
            const bool gaveUp = std::string(ended.what()).rfind("Paket alımı zaman aşımı", 0) == 0;
            if (!stopping() && !gaveUp) ++endedAfterPin_;
            throw;
          }
        } else {
          for (std::size_t i = 0; i < hello.size(); ++i) {
            tls.writeAll(reinterpret_cast<const unsigned char*>(&hello[i]), 1);
            if (!pause(std::chrono::seconds(3))) return;
          }
        }
      } catch (const std::exception&) {
        // Cut by the host, or refused before TLS: connect again.
      }
    }
  }

  const Holding how_;
  const int port_;
  const std::string fingerprint_;
  const std::chrono::milliseconds pause_;
  const std::chrono::milliseconds pauseMost_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Raw>> current_;
  const std::vector<std::string> pool_;
  std::atomic<std::size_t> nextInPool_{0};
  std::atomic<int> connections_{0};
  std::atomic<int> answered_{0};
  std::atomic<int> endedAfterPin_{0};
  std::vector<std::thread> threads_;
};

}  // namespace hv::test
