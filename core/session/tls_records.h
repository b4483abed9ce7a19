#pragma once
// The records of a TLS 1.2 channel whose suite is ChaCha20-Poly1305 (RFC
// 7905), protected and checked here once the TLS library has finished the
// handshake, the way a kernel takes the records over from a TLS library.
// They are the same records on the wire, so the peer may keep its library's
// own record layer. What moves is the cipher (see record_cipher.h), and the
// two directions come apart: one thread may read while another writes.
//
// Both calls follow the TLS library's return convention, so the channel's
// loops treat them as they treat the library: bytes (more than 0), 0 where
// the transport ended, want-read or want-write, or one of its error codes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "session/raw.h"
#include "session/record_cipher.h"

namespace hv {

class TlsRecords {
 public:
  // The keys, fixed IVs and next sequence numbers of both directions, as the
  // handshake left them.
  struct Direction {
    const unsigned char* key;  // RecordCipher::kKeySize bytes
    const unsigned char* iv;   // RecordCipher::kNonceSize bytes
    std::uint64_t sequence;
  };
  // Null when the cipher cannot be had; the channel then keeps the library's
  // record layer.
  static std::unique_ptr<TlsRecords> create(Raw& raw, Direction writing, Direction reading);

  // Up to length bytes of application data; one record at most per call.
  int read(unsigned char* buffer, std::size_t length);
  // Takes up to a few records' worth of data, each record at most recordSize
  // bytes of it, and returns how many bytes it took once they have all been
  // handed to the transport. After want-write, call again with the same data.
  int write(const unsigned char* data, std::size_t length, std::size_t recordSize);

  static constexpr std::size_t kMaxPlain = 16384;
  static constexpr std::size_t kHeader = 5;

 private:
  TlsRecords(Raw& raw, std::unique_ptr<RecordCipher> sealing, std::unique_ptr<RecordCipher> opening,
             Direction writing, Direction reading);
  int takeRecord(unsigned char* buffer, std::size_t length, std::size_t& delivered);

  Raw& raw_;
  std::unique_ptr<RecordCipher> sealing_;
  std::unique_ptr<RecordCipher> opening_;
  unsigned char writeIv_[RecordCipher::kNonceSize];
  unsigned char readIv_[RecordCipher::kNonceSize];
  std::uint64_t writeSequence_;
  std::uint64_t readSequence_;

  // Reading: bytes from the transport, and a record's plaintext that did not
  // fit the caller's buffer.
  std::vector<unsigned char> in_;
  std::size_t inBegin_ = 0, inEnd_ = 0;
  std::vector<unsigned char> plain_;
  std::size_t plainBegin_ = 0, plainEnd_ = 0;

  // Writing: records sealed but not yet all taken by the transport, and how
  // much of the caller's data they carry.
  std::vector<unsigned char> out_;
  std::size_t outBegin_ = 0, outEnd_ = 0;
  std::size_t outCarries_ = 0;
};

}  // namespace hv
