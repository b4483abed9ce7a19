/*
 * Wraps one libcrypto ChaCha20-Poly1305 context for a single direction of records. create binds
 * the library and installs the key and the direction once. Each seal or open call then reuses that
 * context, sets only the record's nonce, feeds the additional data, and encrypts or decrypts
 * before writing or checking the tag.
 */
#include "session/record_cipher.h"

#include <climits>
#include <stdexcept>

#include "base/utilities.h"
#include "session/crypto_library.h"

namespace hv {
namespace {

EVP_CIPHER_CTX* contextOf(void* context) { return static_cast<EVP_CIPHER_CTX*>(context); }

// Sets the record's nonce and feeds its additional data; both directions.
bool begin(const CryptoLibrary& c, EVP_CIPHER_CTX* context, const unsigned char* nonce, const unsigned char* aad,
           std::size_t aadLength) {
  // Passing a null cipher and key with -1 keeps the cipher, key and direction set in create and
  // changes only the nonce. The additional-data update produces no output, so its count is
  // ignored.
  int ignored = 0;
  return c.init(context, nullptr, nullptr, nullptr, nonce, -1) == 1 &&
         c.update(context, nullptr, &ignored, aad, static_cast<int>(aadLength)) == 1;
}

}  // namespace

std::unique_ptr<RecordCipher> RecordCipher::create(const unsigned char* key, bool seals) {
  const CryptoLibrary* c = nullptr;
  try {
    // cryptoLibrary throws when libcrypto cannot be bound, and create turns that into a null
    // result.
    c = &cryptoLibrary();
  } catch (const std::exception&) {
    return nullptr;  // the binding has logged why
  }
  EVP_CIPHER_CTX* context = c->context_new();
  if (context == nullptr) return nullptr;
  // The direction is fixed here (1 encrypt, 0 decrypt), and the nonce is left for each record to
  // set.
  if (c->init(context, c->chacha20_poly1305(), nullptr, key, nullptr, seals ? 1 : 0) != 1) {
    writeLog("ChaCha20-Poly1305 anahtarı kurulamadı.");
    c->context_free(context);
    return nullptr;
  }
  return std::unique_ptr<RecordCipher>(new RecordCipher(context, seals));
}

RecordCipher::~RecordCipher() {
  // Freeing the context also wipes the key it holds.
  cryptoLibrary().context_free(contextOf(context_));
}

bool RecordCipher::seal(const unsigned char* nonce, const unsigned char* aad, std::size_t aadLength,
                        const unsigned char* in, std::size_t length, unsigned char* out, unsigned char* tag) {
  const CryptoLibrary& c = cryptoLibrary();
  EVP_CIPHER_CTX* context = contextOf(context_);
  int written = 0;
  int last = 0;
  // Calls in the wrong direction are refused, and so is any length that does not fit the int the
  // library takes.
  if (!seals_ || length > INT_MAX || !begin(c, context, nonce, aad, aadLength)) return false;
  if (c.update(context, out, &written, in, static_cast<int>(length)) != 1) return false;
  // final completes the Poly1305 computation, and the tag can be read only after it.
  if (c.final(context, out + written, &last) != 1) return false;
  return c.context_ctrl(context, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
}

bool RecordCipher::open(const unsigned char* nonce, const unsigned char* aad, std::size_t aadLength,
                        const unsigned char* in, std::size_t length, unsigned char* out, const unsigned char* tag) {
  const CryptoLibrary& c = cryptoLibrary();
  EVP_CIPHER_CTX* context = contextOf(context_);
  int written = 0;
  int last = 0;
  if (seals_ || length > INT_MAX || !begin(c, context, nonce, aad, aadLength)) return false;
  // The expected tag must be set before final, which compares it. The library takes a non-const
  // pointer, hence the cast.
  if (c.context_ctrl(context, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize), const_cast<unsigned char*>(tag)) !=
      1)
    return false;
  if (c.update(context, out, &written, in, static_cast<int>(length)) != 1) return false;
  // The tag is checked here, in constant time, by libcrypto.
  return c.final(context, out + written, &last) == 1;
}

}  // namespace hv
