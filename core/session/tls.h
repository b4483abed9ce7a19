#pragma once
// An authenticated, encrypted channel over one transport, carrying packets of
// a 4-byte big-endian length and that many bytes of UTF-8 JSON. The host is
// the server with its own identity; the viewer trusts exactly the certificate
// whose fingerprint it was given.
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "session/raw.h"

namespace hv {

class Identity;

inline constexpr std::size_t kMinPacket = 2;
inline constexpr std::size_t kMaxPacket = 8'388'608;

class Tls {
 public:
  // identity given: server; null: client pinned to fingerprint. Runs the whole
  // handshake within handshakeLimit; on failure closes the transport and throws.
  Tls(std::shared_ptr<Raw> transport, const Identity* identity, std::string fingerprint,
      std::chrono::milliseconds handshakeLimit = std::chrono::seconds(20));
  ~Tls();
  Tls(const Tls&) = delete;
  Tls& operator=(const Tls&) = delete;

  void readExact(unsigned char* buffer, std::size_t length, bool idleAllowed);
  void writeAll(const unsigned char* data, std::size_t length);
  void writePacket(const nlohmann::json& value);
  nlohmann::json readPacket();
  void close();

  // Negotiated protocol and suite, as the TLS library names them.
  std::string protocolVersion();
  std::string ciphersuite();

  static int verifyPeer(void* context, mbedtls_x509_crt* certificate, int depth, std::uint32_t* flags);

  std::shared_ptr<Raw> raw;
  mbedtls_ssl_context ssl;
  mbedtls_ssl_config config;
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context random;
  std::mutex callLock;
  std::mutex sendLock;
  std::atomic<bool> closed{false};
  // Once set, the header of the next packet may take any time to start arriving.
  std::atomic<bool> idle{false};
  std::string fingerprint;
  // When bytes last arrived (steady clock ticks); lets the host notice a
  // viewer that vanished without closing its connection.
  std::atomic<std::int64_t> lastReceived{0};

 private:
  void handshake(std::chrono::milliseconds limit);
  void confirmPeer();
  void freeContexts();
  [[noreturn]] void failCall(int code);

  std::string readBuffer;  // body of the packet being read; only the reader thread touches it
};

// Replaces out with one packet as it travels: the 4-byte big-endian length,
// then the JSON text. Raises "Paket çok büyük." past the largest packet.
void framePacket(std::string& out, const nlohmann::json& value);

}  // namespace hv
