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
#include "session/tls_records.h"

namespace hv {

class HandshakeWait;
class Identity;

inline constexpr std::size_t kMinPacket = 2;
inline constexpr std::size_t kMaxPacket = 8'388'608;
// The largest packet a host reads from a connection it has not welcomed. A
// hello is a few hundred bytes; anyone who can reach the port may open such
// connections, and what each holds must stay small whatever length it names.
inline constexpr std::size_t kMaxUnwelcomedPacket = 65'536;

class Tls {
 public:
  // identity given: server; null: client pinned to fingerprint. Runs the whole
  // handshake within handshakeLimit; on failure closes the transport and throws.
  // libraryRecords keeps the TLS library's own record layer after the
  // handshake (what a peer without TlsRecords speaks; tests and benches).
  // peerWait, when given, counts the handshake's waits for the other side.
  Tls(std::shared_ptr<Raw> transport, const Identity* identity, std::string fingerprint,
      std::chrono::milliseconds handshakeLimit = std::chrono::seconds(20), bool libraryRecords = false,
      HandshakeWait* peerWait = nullptr);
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
  // Whether this side's records are TlsRecords' rather than the library's.
  bool ownRecords() const { return records != nullptr; }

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
  // The largest packet read until idle is set (a welcome has passed); the
  // host lowers it for strangers before reading starts.
  std::size_t largestBeforeWelcome = kMaxPacket;
  std::string fingerprint;
  // When decrypted bytes last came (steady clock ticks), or the handshake
  // ended.
  std::atomic<std::int64_t> lastReceived{0};
  // When anything last came from the peer: decrypted bytes, or bytes of a
  // record still on its way. Lets the host notice a viewer that vanished
  // without closing its connection, and no other.
  std::chrono::steady_clock::time_point lastHeard() const;

 private:
  void handshake(std::chrono::milliseconds limit, HandshakeWait* peerWait);
  void confirmPeer();
  void freeContexts();
  [[noreturn]] void failCall(int code);
  void takeOverRecords(bool server);
  static int keepKeys(void* context, const unsigned char* master, const unsigned char* keyBlock, std::size_t macLength,
                      std::size_t keyLength, std::size_t ivLength, const unsigned char* clientRandom,
                      const unsigned char* serverRandom, mbedtls_tls_prf_types prf);

  // The handshake's key block while it is needed: two ChaCha20 keys, then
  // two fixed IVs (client's first); wiped once the records are taken over.
  static constexpr std::size_t kKeyBlock = 2 * RecordCipher::kKeySize + 2 * RecordCipher::kNonceSize;
  unsigned char keyBlock[kKeyBlock] = {};
  bool keyBlockKept = false;
  // Set once after the handshake, before any other thread sees the channel.
  std::unique_ptr<TlsRecords> records;

  // Fills readBuffer with the body's size bytes, growing it only as they come.
  void readBody(std::size_t size);

  // Bodies of the packets read, kept for the next; only the reader thread
  // touches it. It is as large as the largest body read so far, no more.
  std::string readBuffer;
};

// Replaces out with one packet as it travels: the 4-byte big-endian length,
// then the JSON text. Raises "Paket çok büyük." past the largest packet.
void framePacket(std::string& out, const nlohmann::json& value);

}  // namespace hv
