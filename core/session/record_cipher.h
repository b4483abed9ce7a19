#pragma once
// ChaCha20-Poly1305 (RFC 8439) as OpenSSL's libcrypto runs it (see
// crypto_library.h). The TLS library runs the same cipher in plain C at
// about ten times the cost per byte here, and on a file transfer the single
// thread that decrypts a channel sets how fast the file moves.
#include <cstddef>
#include <memory>

namespace hv {

class RecordCipher {
 public:
  static constexpr std::size_t kKeySize = 32;
  static constexpr std::size_t kNonceSize = 12;
  static constexpr std::size_t kTagSize = 16;

  // One direction's cipher: sealing for the records this side writes,
  // opening for those it reads. Null when libcrypto cannot be bound or
  // refuses the key (the reason goes to the log).
  static std::unique_ptr<RecordCipher> create(const unsigned char* key, bool seals);
  ~RecordCipher();
  RecordCipher(const RecordCipher&) = delete;
  RecordCipher& operator=(const RecordCipher&) = delete;

  // Encrypts length bytes from in to out (which may be in) and writes the tag.
  // False only when libcrypto fails, which it does not for these sizes.
  bool seal(const unsigned char* nonce, const unsigned char* aad, std::size_t aadLength, const unsigned char* in,
            std::size_t length, unsigned char* out, unsigned char* tag);
  // Decrypts into out (which may be in); false when the tag does not match,
  // and then out holds nothing the caller may use.
  bool open(const unsigned char* nonce, const unsigned char* aad, std::size_t aadLength, const unsigned char* in,
            std::size_t length, unsigned char* out, const unsigned char* tag);

 private:
  explicit RecordCipher(void* context, bool seals) : context_(context), seals_(seals) {}
  void* context_;
  bool seals_;
};

}  // namespace hv
