/*
 * Binds the seven libcrypto entry points that ChaCha20-Poly1305 needs into one table, which the
 * first call to cryptoLibrary builds and every later call shares.
 */
#include "session/crypto_library.h"

#include "binding/late_library.h"

namespace hv {
namespace {

CryptoLibrary bindCrypto() {
  const LateLibrary library("libcrypto.so.3", "Şifreleme kitaplığı yüklenemedi.");
  CryptoLibrary crypto{};
  library.resolve(crypto.context_new, "EVP_CIPHER_CTX_new");
  library.resolve(crypto.context_free, "EVP_CIPHER_CTX_free");
  library.resolve(crypto.context_ctrl, "EVP_CIPHER_CTX_ctrl");
  library.resolve(crypto.chacha20_poly1305, "EVP_chacha20_poly1305");
  library.resolve(crypto.init, "EVP_CipherInit_ex");
  library.resolve(crypto.update, "EVP_CipherUpdate");
  library.resolve(crypto.final, "EVP_CipherFinal_ex");
  return crypto;
}

}  // namespace

const CryptoLibrary& cryptoLibrary() {
  // A function-local static runs its initialiser once while other callers wait; if bindCrypto
  // throws, the static stays unset and the next call tries again.
  static const CryptoLibrary crypto = bindCrypto();
  return crypto;
}

}  // namespace hv
