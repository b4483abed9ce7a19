#pragma once
// OpenSSL's libcrypto, bound when the first session channel takes its
// records over (see binding/late_library.h): only its ChaCha20-Poly1305 is
// used, and nothing before the program's window shows needs it. The header
// is used for its types only.
#include <openssl/evp.h>

namespace hv {

struct CryptoLibrary {
  decltype(&::EVP_CIPHER_CTX_new) context_new;
  decltype(&::EVP_CIPHER_CTX_free) context_free;
  decltype(&::EVP_CIPHER_CTX_ctrl) context_ctrl;
  decltype(&::EVP_chacha20_poly1305) chacha20_poly1305;
  decltype(&::EVP_CipherInit_ex) init;
  decltype(&::EVP_CipherUpdate) update;
  decltype(&::EVP_CipherFinal_ex) final;
};

// The table, bound once by the first caller (others wait); throws
// std::runtime_error when libcrypto cannot be bound, and tries again at the
// next call.
const CryptoLibrary& cryptoLibrary();

}  // namespace hv
