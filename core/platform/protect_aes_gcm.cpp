// Blob format, version 1:
//   "HVP1" | store (1 byte) | key id (8) | nonce (12) | ciphertext | tag (16)
// The header and the description are authenticated with the data, so a blob
// cannot be moved to another store, key or purpose without being noticed.
#include <mbedtls/gcm.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>
#include <string.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/protect.h"
#include "platform/protect_keys.h"

namespace hv::platform {

// The self-check matters: without it, wipe() would zero and release the very bytes about to be
// moved in. Otherwise the old secret is zeroed before it is replaced.
SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

// mbedtls_platform_zeroize is used because its writes cannot be optimised away. shrink_to_fit then
// hands the zeroed storage back.
void SecretBytes::wipe() noexcept {
  if (!bytes_.empty()) mbedtls_platform_zeroize(bytes_.data(), bytes_.size());
  bytes_.clear();
  bytes_.shrink_to_fit();
}

void wipeText(std::string& text) noexcept {
  if (!text.empty()) mbedtls_platform_zeroize(text.data(), text.size());
  text.clear();
  text.shrink_to_fit();
}

namespace protect_keys {

// The id is the first id.size() bytes of SHA-256 over the label followed by the key. Equal keys
// therefore always get equal ids.
KeyId keyIdOf(const SecretBytes& key) {
  // Domain-separated, so the id says nothing usable about the key itself.
  static constexpr char label[] = "Halvio protection key id";
  mbedtls_sha256_context context;
  mbedtls_sha256_init(&context);
  unsigned char digest[32];
  mbedtls_sha256_starts_ret(&context, 0);
  mbedtls_sha256_update_ret(&context, reinterpret_cast<const unsigned char*>(label), sizeof label - 1);
  mbedtls_sha256_update_ret(&context, key.data(), key.size());
  mbedtls_sha256_finish_ret(&context, digest);
  mbedtls_sha256_free(&context);
  KeyId id{};
  std::copy_n(digest, id.size(), id.begin());
  return id;
}

}  // namespace protect_keys

namespace {

using protect_keys::Found;
using protect_keys::KeyId;
using protect_keys::StoredKey;

constexpr std::uint8_t magic[4] = {'H', 'V', 'P', '1'};
constexpr std::uint8_t storeSecretService = 1;
constexpr std::uint8_t storeKeyFile = 2;
// The header is magic 4 + store 1 + key id 8 = 13 bytes, so overhead = 13 + 12 + 16 = 41. A
// 10-byte plain text becomes a 51-byte blob.
constexpr std::size_t headerSize = 4 + 1 + 8;
constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;
constexpr std::size_t overhead = headerSize + nonceSize + tagSize;

// The result is the header bytes followed by the description bytes, with no separator. The copy is
// skipped for an empty description, whose data() may be null.
std::vector<std::uint8_t> additionalData(std::span<const std::uint8_t> header, std::string_view description) {
  std::vector<std::uint8_t> data(header.size() + description.size());
  std::memcpy(data.data(), header.data(), header.size());
  if (!description.empty()) std::memcpy(data.data() + header.size(), description.data(), description.size());
  return data;
}

// Owns one GCM context for one call. ok_ is false when setkey fails; setkey reads 256 bits (32
// bytes) from the key.
class Gcm {
 public:
  explicit Gcm(const SecretBytes& key) {
    mbedtls_gcm_init(&context_);
    ok_ = mbedtls_gcm_setkey(&context_, MBEDTLS_CIPHER_ID_AES, key.data(), 256) == 0;
  }
  Gcm(const Gcm&) = delete;
  Gcm& operator=(const Gcm&) = delete;
  ~Gcm() { mbedtls_gcm_free(&context_); }
  bool ok() const { return ok_; }
  mbedtls_gcm_context* get() { return &context_; }

 private:
  mbedtls_gcm_context context_;
  bool ok_ = false;
};

}  // namespace

// If the keyring does succeed, serviceCode is never used: only the key file's errno reaches the
// ProtectError.
std::vector<std::uint8_t> protectData(std::span<const std::uint8_t> plain, std::string_view description) {
  StoredKey key;
  std::uint8_t store = storeSecretService;
  int code = 0;
  int serviceCode = 0;
  // The keyring is preferred; without one (no session, locked, slow) the key
  // file serves, and the blob records which of the two it used.
  if (!protect_keys::secretServiceCurrentKey(key, serviceCode)) {
    store = storeKeyFile;
    if (!protect_keys::fileCurrentKey(key, code)) throw ProtectError("Koruma anahtarı hazırlanamadı.", code);
  }

  // The layout is: nonce at offset 13, ciphertext at 25, and the tag at 25 + plain.size(), written
  // straight into the blob.
  std::vector<std::uint8_t> blob(overhead + plain.size());
  std::copy(std::begin(magic), std::end(magic), blob.begin());
  blob[4] = store;
  std::copy(key.id.begin(), key.id.end(), blob.begin() + 5);
  std::uint8_t* nonce = blob.data() + headerSize;
  // Each blob gets a fresh random nonce. Under one key, GCM must never see the same nonce twice.
  if (!randomBytes(nonce, nonceSize)) throw ProtectError("Rastgele sayı üretilemedi.", EIO);
  // The additional data is built only after the magic, store and key id are written, so all three
  // are authenticated.
  const auto aad = additionalData({blob.data(), headerSize}, description);
  Gcm gcm(key.key);
  std::uint8_t* cipher = nonce + nonceSize;
  if (!gcm.ok() || mbedtls_gcm_crypt_and_tag(gcm.get(), MBEDTLS_GCM_ENCRYPT, plain.size(), nonce, nonceSize,
                                             aad.data(), aad.size(), plain.data(), cipher, tagSize,
                                             cipher + plain.size()) != 0)
    throw ProtectError("Veri korunamadı.", EIO);
  return blob;
}

Unprotected unprotectData(std::span<const std::uint8_t> blob, std::string_view description) {
  Unprotected result;
  // A blob too short to hold the overhead, or one with the wrong magic, is damaged, and code stays
  // 0.
  if (blob.size() < overhead || !std::equal(std::begin(magic), std::end(magic), blob.begin())) {
    result.status = UnprotectStatus::damaged;
    return result;
  }
  KeyId id{};
  std::copy_n(blob.begin() + 5, id.size(), id.begin());
  StoredKey key;
  Found found = Found::missing;
  switch (blob[4]) {
    case storeSecretService:
      found = protect_keys::secretServiceKey(id, key, result.code);
      break;
    case storeKeyFile:
      found = protect_keys::fileKey(id, key, result.code);
      break;
    // An unknown store byte leaves found as missing, so the blob is reported as damaged.
    default:
      break;
  }
  if (found == Found::unavailable) {
    result.status = UnprotectStatus::unavailable;
    return result;
  }
  if (found == Found::missing) {
    result.status = UnprotectStatus::damaged;
    return result;
  }

  // For example, a 51-byte blob gives length 10, with its tag in the last 16 bytes.
  const std::size_t length = blob.size() - overhead;
  const std::uint8_t* nonce = blob.data() + headerSize;
  const std::uint8_t* cipher = nonce + nonceSize;
  const auto aad = additionalData(blob.first(headerSize), description);
  SecretBytes plain(length);
  Gcm gcm(key.key);
  // A key that GCM rejects says nothing about the blob, so the result is unavailable rather than
  // damaged.
  if (!gcm.ok()) {
    result.status = UnprotectStatus::unavailable;
    result.code = EIO;
    return result;
  }
  // The plain bytes are written only into the zeroing buffer; on a failed tag
  // mbedtls wipes what it wrote.
  if (mbedtls_gcm_auth_decrypt(gcm.get(), length, nonce, nonceSize, aad.data(), aad.size(), cipher + length,
                               tagSize, cipher, plain.data()) != 0) {
    // A tag mismatch (altered bytes or a different description) is damaged, and code stays 0.
    result.status = UnprotectStatus::damaged;
    return result;
  }
  result.status = UnprotectStatus::ok;
  result.plain = std::move(plain);
  return result;
}

}  // namespace hv::platform
