#include "session/record_cipher.h"

// The header is used for its types only; the functions come from the table.
#include <openssl/evp.h>

#include <climits>
#include <stdexcept>

#include "base/utilities.h"
#include "binding/late_library.h"

namespace hv {
namespace {

struct Crypto {
  decltype(&::EVP_CIPHER_CTX_new) context_new;
  decltype(&::EVP_CIPHER_CTX_free) context_free;
  decltype(&::EVP_CIPHER_CTX_ctrl) context_ctrl;
  decltype(&::EVP_chacha20_poly1305) chacha20_poly1305;
  decltype(&::EVP_CipherInit_ex) init;
  decltype(&::EVP_CipherUpdate) update;
  decltype(&::EVP_CipherFinal_ex) final;
};

Crypto bindCrypto() {
  const LateLibrary library("libcrypto.so.3", "Şifreleme kitaplığı yüklenemedi.");
  Crypto crypto{};
  library.resolve(crypto.context_new, "EVP_CIPHER_CTX_new");
  library.resolve(crypto.context_free, "EVP_CIPHER_CTX_free");
  library.resolve(crypto.context_ctrl, "EVP_CIPHER_CTX_ctrl");
  library.resolve(crypto.chacha20_poly1305, "EVP_chacha20_poly1305");
  library.resolve(crypto.init, "EVP_CipherInit_ex");
  library.resolve(crypto.update, "EVP_CipherUpdate");
  library.resolve(crypto.final, "EVP_CipherFinal_ex");
  return crypto;
}

// Bound once; a library that could not be bound is not looked for again.
const Crypto* crypto() {
  static const Crypto* const bound = []() -> const Crypto* {
    try {
      static const Crypto table = bindCrypto();
      return &table;
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  return bound;
}

EVP_CIPHER_CTX* contextOf(void* context) { return static_cast<EVP_CIPHER_CTX*>(context); }

// Sets the record's nonce and feeds its additional data; both directions.
bool begin(const Crypto& c, EVP_CIPHER_CTX* context, const unsigned char* nonce, const unsigned char* aad,
           std::size_t aadLength) {
  int ignored = 0;
  return c.init(context, nullptr, nullptr, nullptr, nonce, -1) == 1 &&
         c.update(context, nullptr, &ignored, aad, static_cast<int>(aadLength)) == 1;
}

}  // namespace

std::unique_ptr<RecordCipher> RecordCipher::create(const unsigned char* key, bool seals) {
  const Crypto* c = crypto();
  if (c == nullptr) return nullptr;
  EVP_CIPHER_CTX* context = c->context_new();
  if (context == nullptr) return nullptr;
  if (c->init(context, c->chacha20_poly1305(), nullptr, key, nullptr, seals ? 1 : 0) != 1) {
    writeLog("ChaCha20-Poly1305 anahtarı kurulamadı.");
    c->context_free(context);
    return nullptr;
  }
  return std::unique_ptr<RecordCipher>(new RecordCipher(context, seals));
}

RecordCipher::~RecordCipher() {
  // Freeing the context also wipes the key it holds.
  crypto()->context_free(contextOf(context_));
}

bool RecordCipher::seal(const unsigned char* nonce, const unsigned char* aad, std::size_t aadLength,
                        const unsigned char* in, std::size_t length, unsigned char* out, unsigned char* tag) {
  const Crypto& c = *crypto();
  EVP_CIPHER_CTX* context = contextOf(context_);
  int written = 0;
  int last = 0;
  if (!seals_ || length > INT_MAX || !begin(c, context, nonce, aad, aadLength)) return false;
  if (c.update(context, out, &written, in, static_cast<int>(length)) != 1) return false;
  if (c.final(context, out + written, &last) != 1) return false;
  return c.context_ctrl(context, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
}

bool RecordCipher::open(const unsigned char* nonce, const unsigned char* aad, std::size_t aadLength,
                        const unsigned char* in, std::size_t length, unsigned char* out, const unsigned char* tag) {
  const Crypto& c = *crypto();
  EVP_CIPHER_CTX* context = contextOf(context_);
  int written = 0;
  int last = 0;
  if (seals_ || length > INT_MAX || !begin(c, context, nonce, aad, aadLength)) return false;
  if (c.context_ctrl(context, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize), const_cast<unsigned char*>(tag)) !=
      1)
    return false;
  if (c.update(context, out, &written, in, static_cast<int>(length)) != 1) return false;
  // The tag is checked here, in constant time, by libcrypto.
  return c.final(context, out + written, &last) == 1;
}

}  // namespace hv
