// The channel's own TLS record reader, as it meets a peer's bytes after the
// handshake. The input is a stream of records: each is sealed with the
// connection's key and next sequence number, so that it passes the check
// and reaches what follows it (alerts, empty records, other types, lengths
// at and past the limit), unless the input gives its bytes as they travel.
// The first byte picks how the transport cuts the stream and how much each
// read asks for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "session/raw.h"
#include "session/record_cipher.h"
#include "session/tls_records.h"

namespace {

constexpr unsigned char kKey[hv::RecordCipher::kKeySize] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr unsigned char kIv[hv::RecordCipher::kNonceSize] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
constexpr std::uint64_t kFirstSequence = 1;  // the Finished message took 0

// Hands out the stream in pieces of one size, then reports its end.
class Feed final : public hv::Raw {
 public:
  Feed(const std::string& bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  int read(unsigned char* buffer, std::size_t length) override {
    const std::size_t n = std::min({length, piece_, bytes_.size() - at_});
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return static_cast<int>(n);
  }
  int write(const unsigned char*, std::size_t) override { return -0x004E; }
  void close() override {}
  void waitReady(bool, std::chrono::milliseconds) override {}

 private:
  const std::string& bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// The stream the input describes.
std::string stream(const std::uint8_t* data, std::size_t size) {
  static const auto sealer = hv::RecordCipher::create(kKey, true);
  static constexpr unsigned char kTypes[4] = {23, 21, 22, 20};
  std::string out;
  std::uint64_t sequence = kFirstSequence;
  std::vector<unsigned char> sealed;
  for (std::size_t i = 0; i + 3 <= size;) {
    const std::uint8_t control = data[i];
    const std::size_t wanted = (std::size_t(data[i + 1]) << 8) | data[i + 2];
    i += 3;
    const std::size_t length = std::min(wanted, size - i);
    const unsigned char* payload = data + i;
    i += length;
    if (control & 1) {
      out.append(reinterpret_cast<const char*>(payload), length);
      continue;
    }
    const unsigned char type = kTypes[(control >> 1) & 3];
    unsigned char aad[13], nonce[hv::RecordCipher::kNonceSize];
    for (int b = 0; b < 8; ++b) aad[b] = static_cast<unsigned char>(sequence >> (56 - 8 * b));
    std::memcpy(nonce, kIv, sizeof nonce);
    for (int b = 0; b < 8; ++b) nonce[4 + b] ^= aad[b];
    aad[8] = type;
    aad[9] = aad[10] = 3;
    aad[11] = static_cast<unsigned char>(length >> 8);
    aad[12] = static_cast<unsigned char>(length);
    sealed.resize(length + hv::RecordCipher::kTagSize);
    sealer->seal(nonce, aad, sizeof aad, payload, length, sealed.data(), sealed.data() + length);
    const std::size_t recordLength = sealed.size();
    out += std::string{char(type), 3, 3, char(recordLength >> 8), char(recordLength)};
    out.append(reinterpret_cast<const char*>(sealed.data()), sealed.size());
    ++sequence;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr std::size_t kPieces[8] = {1, 2, 5, 21, 4096, 16405, 65536, 1 << 20};
  static constexpr std::size_t kReads[4] = {1, 4, 16384, 262144};
  const std::string bytes = stream(data + 1, size - 1);
  Feed feed(bytes, kPieces[data[0] & 7]);
  const auto records = hv::TlsRecords::create(
      feed, {kKey, kIv, kFirstSequence}, {kKey, kIv, kFirstSequence});
  if (!records) __builtin_trap();  // the cipher must be there
  static std::vector<unsigned char> buffer(kReads[3]);
  const std::size_t ask = kReads[(data[0] >> 3) & 3];
  // Each call takes a byte of plaintext or of the stream, or ends it.
  for (std::size_t calls = 0; calls <= 2 * bytes.size(); ++calls)
    if (records->read(buffer.data(), ask) <= 0) break;
  return 0;
}
