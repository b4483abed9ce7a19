#include "session/tls.h"

#include <mbedtls/ecp.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/ssl_ciphersuites.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/failure_texts.h"
#include "base/json_codec.h"
#include "base/utilities.h"
#include "session/handshake_wait.h"
#include "session/identity.h"

namespace hv {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kReadStall = 60s;
constexpr auto kWriteStall = 20s;
constexpr std::size_t kRecordSize = 16384;
constexpr char kPersonalisation[] = "Halvio session channel";

// Every suite offered, by either side, has ephemeral keys (forward secrecy)
// and an authenticated cipher with a full-length tag; the TLS library's own
// list would add static RSA key exchange, CBC with HMAC and CCM's 8-byte tags.
// The host's certificate is RSA, so only RSA-signed key exchanges can be chosen.
// ChaCha20-Poly1305 first: once the handshake is done the channel protects
// those records itself with OpenSSL's cipher (see tls_records.h), about ten
// times cheaper per byte than the TLS library's, and on one connection a
// single thread decrypts everything, so that cost sets how fast a file
// moves. The fallbacks stay with the library's record layer: CCM runs on the
// processor's AES instructions a block at a time, GCM's authentication is
// plain code.
const int* preferredSuites() {
  static const std::vector<int> suites = [] {
    std::vector<int> list = {MBEDTLS_TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256,
                             MBEDTLS_TLS_DHE_RSA_WITH_AES_128_CCM,
                             MBEDTLS_TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256,
                             MBEDTLS_TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384};
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](int id) { return mbedtls_ssl_ciphersuite_from_id(id) == nullptr; }),
               list.end());
    list.push_back(0);
    return list;
  }();
  return suites.data();
}

// The elliptic curves of the key exchange: 256 bits and more. The library's
// own list also holds the 192- and 224-bit curves.
const mbedtls_ecp_group_id* preferredCurves() {
  static const std::vector<mbedtls_ecp_group_id> curves = [] {
    std::vector<mbedtls_ecp_group_id> list;
    for (const auto id : {MBEDTLS_ECP_DP_CURVE25519, MBEDTLS_ECP_DP_SECP256R1, MBEDTLS_ECP_DP_SECP384R1,
                          MBEDTLS_ECP_DP_SECP521R1})
      if (mbedtls_ecp_curve_info_from_grp_id(id) != nullptr) list.push_back(id);
    list.push_back(MBEDTLS_ECP_DP_NONE);
    return list;
  }();
  return curves.data();
}

// How long a wait for the transport may last: until the deadline, and past it
// by a millisecond so that the check that follows sees it passed. Closing
// the transport wakes a wait early, so an idle channel sleeps through it.
std::chrono::milliseconds until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, 0ms) + 1ms;
}

bool peerClosed(int code) {
  return code == 0 || code == MBEDTLS_ERR_SSL_CONN_EOF || code == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY;
}

[[noreturn]] void throwTls(int code) { throw std::runtime_error("TLS: " + tlsFailureText(code)); }

}  // namespace

Tls::Tls(std::shared_ptr<Raw> transport, const Identity* identity, std::string pinned,
         std::chrono::milliseconds handshakeLimit, bool libraryRecords, HandshakeWait* peerWait)
    : raw(std::move(transport)), fingerprint(std::move(pinned)) {
  mbedtls_ssl_init(&ssl);
  mbedtls_ssl_config_init(&config);
  mbedtls_entropy_init(&entropy);
  mbedtls_ctr_drbg_init(&random);
  try {
    int code = mbedtls_ctr_drbg_seed(&random, mbedtls_entropy_func, &entropy,
                                     reinterpret_cast<const unsigned char*>(kPersonalisation),
                                     sizeof kPersonalisation);
    if (code != 0) throwTls(code);
    const bool server = identity != nullptr;
    code = mbedtls_ssl_config_defaults(&config, server ? MBEDTLS_SSL_IS_SERVER : MBEDTLS_SSL_IS_CLIENT,
                                       MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
    if (code != 0) throwTls(code);
    mbedtls_ssl_conf_rng(&config, mbedtls_ctr_drbg_random, &random);
    mbedtls_ssl_conf_min_version(&config, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    mbedtls_ssl_conf_ciphersuites(&config, preferredSuites());
    mbedtls_ssl_conf_curves(&config, preferredCurves());
    if (!libraryRecords) mbedtls_ssl_conf_export_keys_ext_cb(&config, &Tls::keepKeys, this);
    if (server) {
      mbedtls_ssl_conf_authmode(&config, MBEDTLS_SSL_VERIFY_NONE);
      code = mbedtls_ssl_conf_own_cert(&config, const_cast<mbedtls_x509_crt*>(&identity->certificate),
                                       const_cast<mbedtls_pk_context*>(&identity->key));
      if (code != 0) throwTls(code);
    } else {
      if (fingerprint.size() != 64) throw std::runtime_error("Sertifika kimliği eksik.");
      // The host's Diffie-Hellman group is the library's 2048-bit one; refuse weaker.
      mbedtls_ssl_conf_dhm_min_bitlen(&config, 2048);
      mbedtls_ssl_conf_authmode(&config, MBEDTLS_SSL_VERIFY_OPTIONAL);
      mbedtls_ssl_conf_verify(&config, &Tls::verifyPeer, this);
    }
    code = mbedtls_ssl_setup(&ssl, &config);
    if (code != 0) throwTls(code);
    if (!server) {
      code = mbedtls_ssl_set_hostname(&ssl, "Halvio");
      if (code != 0) throwTls(code);
    }
    mbedtls_ssl_set_bio(&ssl, raw.get(), &Raw::sendCallback, &Raw::receiveCallback, nullptr);
    handshake(handshakeLimit, peerWait);
    if (!server) confirmPeer();
    takeOverRecords(server);
    lastReceived.store(Clock::now().time_since_epoch().count());
  } catch (...) {
    raw->close();
    freeContexts();
    throw;
  }
}

Tls::~Tls() {
  close();
  freeContexts();
}

void Tls::freeContexts() {
  records.reset();
  mbedtls_platform_zeroize(keyBlock, sizeof keyBlock);
  mbedtls_ssl_free(&ssl);
  mbedtls_ssl_config_free(&config);
  mbedtls_ctr_drbg_free(&random);
  mbedtls_entropy_free(&entropy);
}

void Tls::handshake(std::chrono::milliseconds limit, HandshakeWait* peerWait) {
  const auto started = Clock::now();
  for (;;) {
    const int code = mbedtls_ssl_handshake(&ssl);
    if (code == 0) return;
    if (code != MBEDTLS_ERR_SSL_WANT_READ && code != MBEDTLS_ERR_SSL_WANT_WRITE) throwTls(code);
    const auto now = Clock::now();
    if (now - started > limit) throw std::runtime_error("TLS doğrulaması zaman aşımı.");
    // Only a read waits for the other side: this side's own part runs
    // inside the call above.
    const bool forPeer = peerWait != nullptr && code == MBEDTLS_ERR_SSL_WANT_READ;
    if (forPeer) peerWait->begin(now);
    raw->waitReady(code == MBEDTLS_ERR_SSL_WANT_WRITE, until(started + limit));
    if (forPeer) peerWait->end(Clock::now());
  }
}

int Tls::keepKeys(void* context, const unsigned char*, const unsigned char* block, std::size_t macLength,
                  std::size_t keyLength, std::size_t ivLength, const unsigned char*, const unsigned char*,
                  mbedtls_tls_prf_types) {
  // Only an AEAD suite with ChaCha20's sizes is ever taken over.
  auto* channel = static_cast<Tls*>(context);
  channel->keyBlockKept =
      macLength == 0 && keyLength == RecordCipher::kKeySize && ivLength == RecordCipher::kNonceSize;
  if (channel->keyBlockKept) std::copy(block, block + kKeyBlock, channel->keyBlock);
  return 0;
}

// Takes the records over from the library where the protocol is TLS 1.2, the
// suite ChaCha20-Poly1305, and the library holds nothing of the connection
// that it has not finished with: every byte it read belonged to the
// handshake, and all it wrote went out. Otherwise, or without the cipher, the
// library keeps them.
void Tls::takeOverRecords(bool server) {
  const mbedtls_ssl_ciphersuite_t* suite = mbedtls_ssl_ciphersuite_from_id(ssl.session->ciphersuite);
  const bool clean = ssl.minor_ver == MBEDTLS_SSL_MINOR_VERSION_3 && ssl.in_left == 0 && ssl.out_left == 0 &&
                     mbedtls_ssl_check_pending(&ssl) == 0 && mbedtls_ssl_get_bytes_avail(&ssl) == 0;
  if (keyBlockKept && clean && suite != nullptr && suite->cipher == MBEDTLS_CIPHER_CHACHA20_POLY1305) {
    const unsigned char* clientKey = keyBlock;
    const unsigned char* serverKey = keyBlock + RecordCipher::kKeySize;
    const unsigned char* clientIv = keyBlock + 2 * RecordCipher::kKeySize;
    const unsigned char* serverIv = clientIv + RecordCipher::kNonceSize;
    auto counter = [](const unsigned char* bytes) {
      std::uint64_t value = 0;
      for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
      return value;
    };
    const TlsRecords::Direction writing{server ? serverKey : clientKey, server ? serverIv : clientIv,
                                        counter(ssl.cur_out_ctr)};
    const TlsRecords::Direction reading{server ? clientKey : serverKey, server ? clientIv : serverIv,
                                        counter(ssl.in_ctr)};
    records = TlsRecords::create(*raw, writing, reading);
  }
  mbedtls_platform_zeroize(keyBlock, sizeof keyBlock);
  keyBlockKept = false;
}

void Tls::confirmPeer() {
  const mbedtls_x509_crt* peer = mbedtls_ssl_get_peer_cert(&ssl);
  if (peer == nullptr || !equalInConstantTime(sha256Hex(peer->raw.p, peer->raw.len), fingerprint))
    throw std::runtime_error("TLS sertifika kimliği eşleşmedi.");
}

// The TLS library aborts the handshake with a generic fatal error when this
// callback returns a failure, which would hide the mismatch from the user. A
// mismatch is therefore only marked in the flags; confirmPeer refuses the peer
// with the user's text once the handshake is done.
int Tls::verifyPeer(void* context, mbedtls_x509_crt* certificate, int depth, std::uint32_t* flags) {
  if (depth > 0) {
    *flags = 0;
    return 0;
  }
  const auto* channel = static_cast<const Tls*>(context);
  if (equalInConstantTime(sha256Hex(certificate->raw.p, certificate->raw.len), channel->fingerprint))
    *flags = 0;
  else
    *flags |= MBEDTLS_X509_BADCERT_OTHER;
  return 0;
}

void Tls::failCall(int code) {
  // A call that fails because this side closed the channel reports the close,
  // not the transport error the close provoked.
  if (closed.load() || peerClosed(code)) throw std::runtime_error("Bağlantı kapandı.");
  throwTls(code);
}

void Tls::readExact(unsigned char* buffer, std::size_t length, bool idleAllowed) {
  auto deadline = Clock::now() + kReadStall;
  while (length > 0) {
    if (closed.load()) throw std::runtime_error("Bağlantı kapandı.");
    int code;
    if (records) {
      code = records->read(buffer, length);
    } else {
      std::lock_guard guard(callLock);
      code = mbedtls_ssl_read(&ssl, buffer, length);
    }
    if (code > 0) {
      buffer += code;
      length -= static_cast<std::size_t>(code);
      const auto now = Clock::now();
      deadline = now + kReadStall;
      lastReceived.store(now.time_since_epoch().count(), std::memory_order_relaxed);
      idleAllowed = false;
    } else if (code == MBEDTLS_ERR_SSL_WANT_READ || code == MBEDTLS_ERR_SSL_WANT_WRITE) {
      // Bytes of a record that has not come whole are progress too: a
      // packet sent slowly as one record is still coming.
      deadline = std::max(deadline, raw->lastArrival() + kReadStall);
      const auto now = Clock::now();
      if (!idleAllowed && now > deadline)
        throw std::runtime_error("Paket alımı zaman aşımı: yarım kalan veri 60 saniyede tamamlanamadı.");
      // A header that may wait without limit still wakes now and then; the
      // transport's close wakes it at once.
      raw->waitReady(code == MBEDTLS_ERR_SSL_WANT_WRITE, idleAllowed ? kReadStall : until(deadline));
    } else {
      failCall(code);
    }
  }
}

Clock::time_point Tls::lastHeard() const {
  return std::max(Clock::time_point(Clock::duration(lastReceived.load())), raw->lastArrival());
}

void Tls::writeAll(const unsigned char* data, std::size_t length) {
  auto deadline = Clock::now() + kWriteStall;
  // A record and its header, IV and tag in one write of the transport.
  std::size_t recordSize = kRecordSize;
  if (const std::size_t limit = raw->writeLimit(); limit < kRecordSize + 1024) {
    int expansion;
    {
      std::lock_guard guard(callLock);
      expansion = mbedtls_ssl_get_record_expansion(&ssl);
    }
    if (expansion > 0 && std::size_t(expansion) < limit) recordSize = std::min(kRecordSize, limit - std::size_t(expansion));
  }
  while (length > 0) {
    if (closed.load()) throw std::runtime_error("Bağlantı kapandı.");
    int code;
    if (records) {
      code = records->write(data, length, recordSize);
    } else {
      std::lock_guard guard(callLock);
      code = mbedtls_ssl_write(&ssl, data, std::min(length, recordSize));
    }
    if (code > 0) {
      data += code;
      length -= static_cast<std::size_t>(code);
      deadline = Clock::now() + kWriteStall;
    } else if (code == MBEDTLS_ERR_SSL_WANT_READ || code == MBEDTLS_ERR_SSL_WANT_WRITE) {
      if (Clock::now() > deadline) throw std::runtime_error("Gönderim zaman aşımı.");
      raw->waitReady(code == MBEDTLS_ERR_SSL_WANT_WRITE, until(deadline));
    } else {
      failCall(code);
    }
  }
}

void framePacket(std::string& out, const nlohmann::json& value) {
  out.assign(4, '\0');
  writeJson(out, value);
  const std::size_t size = out.size() - 4;
  if (size > kMaxPacket) throw std::runtime_error("Paket çok büyük.");
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(size >> (24 - 8 * i));
}

void Tls::writePacket(const nlohmann::json& value) {
  // Header and body go out as one buffer, so a small packet is one TLS record
  // and one system call. The buffer is reused by each writing thread.
  thread_local std::string packet;
  try {
    framePacket(packet, value);
  } catch (...) {
    std::string().swap(packet);  // an oversized packet's memory is not kept
    throw;
  }
  std::lock_guard guard(sendLock);
  writeAll(reinterpret_cast<const unsigned char*>(packet.data()), packet.size());
}

// The memory for a body grows with its bytes as they arrive, doubling from
// one record's worth: a length header alone, or a body that stops coming,
// takes no more than about twice what has come, whatever length it names.
void Tls::readBody(std::size_t size) {
  for (std::size_t have = 0; have < size;) {
    if (readBuffer.size() == have) readBuffer.resize(std::min(size, std::max(2 * have, kRecordSize)));
    const std::size_t part = std::min(size, readBuffer.size()) - have;
    readExact(reinterpret_cast<unsigned char*>(readBuffer.data()) + have, part, false);
    have += part;
  }
}

nlohmann::json Tls::readPacket() {
  unsigned char header[4];
  readExact(header, sizeof header, idle.load());
  const std::size_t size = (std::size_t(header[0]) << 24) | (std::size_t(header[1]) << 16) |
                           (std::size_t(header[2]) << 8) | std::size_t(header[3]);
  const std::size_t largest = idle.load() ? kMaxPacket : largestBeforeWelcome;
  if (size < kMinPacket || size > largest) throw std::runtime_error("Paket boyutu geçersiz.");
  readBody(size);
  try {
    return parseJson(std::string_view(readBuffer.data(), size));
  } catch (const nlohmann::json::exception&) {
    // The parser's English text, quoting the peer's bytes, would reach the
    // person as the reason the connection ended.
    throw std::runtime_error("Paket geçersiz.");
  }
}

void Tls::close() {
  if (closed.exchange(true)) return;
  raw->close();
}

std::string Tls::protocolVersion() {
  std::lock_guard guard(callLock);
  return mbedtls_ssl_get_version(&ssl);
}

std::string Tls::ciphersuite() {
  std::lock_guard guard(callLock);
  return mbedtls_ssl_get_ciphersuite(&ssl);
}

}  // namespace hv
