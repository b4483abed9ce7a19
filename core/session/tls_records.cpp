#include "session/tls_records.h"

#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace hv {
namespace {

constexpr unsigned char kApplicationData = 23;
constexpr unsigned char kAlert = 21;
constexpr unsigned char kCloseNotify = 0;
constexpr unsigned char kFatal = 2;
constexpr std::size_t kTag = RecordCipher::kTagSize;
constexpr std::size_t kMaxRecord = TlsRecords::kHeader + TlsRecords::kMaxPlain + kTag;
// Reads take what the transport has, up to this many whole records; writes
// hand it this many at once, so a large packet costs few system calls.
constexpr std::size_t kRecordsAtOnce = 4;
constexpr std::size_t kAadSize = 13;

void putUint64(unsigned char* out, std::uint64_t value) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<unsigned char>(value);
    value >>= 8;
  }
}

// RFC 7905: the fixed IV with the sequence number, big-endian, XORed into its
// last eight bytes; the additional data is the sequence number and the
// record's type, version and plaintext length.
void recordInputs(const unsigned char* iv, std::uint64_t sequence, unsigned char type, std::size_t plainLength,
                  unsigned char* nonce, unsigned char* aad) {
  putUint64(aad, sequence);
  std::memcpy(nonce, iv, RecordCipher::kNonceSize);
  for (int i = 0; i < 8; ++i) nonce[4 + i] ^= aad[i];
  aad[8] = type;
  aad[9] = MBEDTLS_SSL_MAJOR_VERSION_3;
  aad[10] = MBEDTLS_SSL_MINOR_VERSION_3;
  aad[11] = static_cast<unsigned char>(plainLength >> 8);
  aad[12] = static_cast<unsigned char>(plainLength);
}

}  // namespace

std::unique_ptr<TlsRecords> TlsRecords::create(Raw& raw, Direction writing, Direction reading) {
  auto sealing = RecordCipher::create(writing.key, true);
  auto opening = RecordCipher::create(reading.key, false);
  if (!sealing || !opening) return nullptr;
  return std::unique_ptr<TlsRecords>(new TlsRecords(raw, std::move(sealing), std::move(opening), writing, reading));
}

TlsRecords::TlsRecords(Raw& raw, std::unique_ptr<RecordCipher> sealing, std::unique_ptr<RecordCipher> opening,
                       Direction writing, Direction reading)
    : raw_(raw),
      sealing_(std::move(sealing)),
      opening_(std::move(opening)),
      writeSequence_(writing.sequence),
      readSequence_(reading.sequence),
      in_(kRecordsAtOnce * kMaxRecord),
      plain_(kMaxPlain),
      out_(kRecordsAtOnce * kMaxRecord) {
  std::memcpy(writeIv_, writing.iv, sizeof writeIv_);
  std::memcpy(readIv_, reading.iv, sizeof readIv_);
}

int TlsRecords::read(unsigned char* buffer, std::size_t length) {
  if (length == 0) return 0;
  for (;;) {
    if (plainBegin_ < plainEnd_) {
      const std::size_t n = std::min(length, plainEnd_ - plainBegin_);
      std::memcpy(buffer, plain_.data() + plainBegin_, n);
      plainBegin_ += n;
      return static_cast<int>(n);
    }
    std::size_t delivered = 0;
    const int code = takeRecord(buffer, length, delivered);
    if (code < 0) return code;
    if (delivered > 0) return static_cast<int>(delivered);
    if (code == 1) continue;  // a record taken whole (an empty one, or one kept in plain_)

    // No whole record in hand: room at the end for the longest one, then
    // whatever the transport has.
    if (inBegin_ > 0 && in_.size() - inEnd_ < kMaxRecord) {
      std::memmove(in_.data(), in_.data() + inBegin_, inEnd_ - inBegin_);
      inEnd_ -= inBegin_;
      inBegin_ = 0;
    }
    const int got = raw_.read(in_.data() + inEnd_, in_.size() - inEnd_);
    if (got <= 0) return got;
    inEnd_ += static_cast<std::size_t>(got);
  }
}

// 1 when a record was taken (its data delivered into buffer, or kept in
// plain_), 0 when no whole record is in hand yet, or an error code.
int TlsRecords::takeRecord(unsigned char* buffer, std::size_t length, std::size_t& delivered) {
  const std::size_t have = inEnd_ - inBegin_;
  if (have < kHeader) return 0;
  unsigned char* header = in_.data() + inBegin_;
  if (header[1] != MBEDTLS_SSL_MAJOR_VERSION_3 || header[2] != MBEDTLS_SSL_MINOR_VERSION_3)
    return MBEDTLS_ERR_SSL_INVALID_RECORD;
  const std::size_t sealedLength = (std::size_t(header[3]) << 8) | header[4];
  if (sealedLength < kTag || sealedLength > kMaxPlain + kTag) return MBEDTLS_ERR_SSL_INVALID_RECORD;
  if (have < kHeader + sealedLength) return 0;
  if (readSequence_ == std::numeric_limits<std::uint64_t>::max()) return MBEDTLS_ERR_SSL_COUNTER_WRAPPING;

  const unsigned char type = header[0];
  const std::size_t plainLength = sealedLength - kTag;
  unsigned char nonce[RecordCipher::kNonceSize];
  unsigned char aad[kAadSize];
  recordInputs(readIv_, readSequence_, type, plainLength, nonce, aad);
  unsigned char* body = header + kHeader;
  // Application data that fits goes straight into the caller's buffer.
  const bool direct = type == kApplicationData && plainLength > 0 && plainLength <= length;
  unsigned char* out = direct ? buffer : plain_.data();
  if (!opening_->open(nonce, aad, sizeof aad, body, plainLength, out, body + plainLength))
    return MBEDTLS_ERR_SSL_INVALID_MAC;
  ++readSequence_;
  inBegin_ += kHeader + sealedLength;
  if (inBegin_ == inEnd_) inBegin_ = inEnd_ = 0;

  if (type == kApplicationData) {
    if (direct) {
      delivered = plainLength;
    } else {
      plainBegin_ = 0;
      plainEnd_ = plainLength;
    }
    return 1;
  }
  if (type == kAlert && plainLength == 2) {
    if (plain_[1] == kCloseNotify) return MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY;
    if (plain_[0] == kFatal) return MBEDTLS_ERR_SSL_FATAL_ALERT_MESSAGE;
    return 1;  // a warning changes nothing
  }
  // Handshake records after the handshake would be a renegotiation, which
  // this channel never offers or accepts; anything else is not TLS 1.2.
  return MBEDTLS_ERR_SSL_UNEXPECTED_MESSAGE;
}

int TlsRecords::write(const unsigned char* data, std::size_t length, std::size_t recordSize) {
  if (outBegin_ == outEnd_) {
    if (length == 0) return 0;
    recordSize = std::clamp<std::size_t>(recordSize, 1, kMaxPlain);
    // A transport that takes less than a few records at once (a data
    // channel's message) gets one record per write, so none is split.
    const std::size_t records = raw_.writeLimit() < kRecordsAtOnce * kMaxRecord ? 1 : kRecordsAtOnce;
    std::size_t taken = 0;
    outEnd_ = 0;
    for (std::size_t i = 0; i < records && taken < length; ++i) {
      if (writeSequence_ == std::numeric_limits<std::uint64_t>::max()) return MBEDTLS_ERR_SSL_COUNTER_WRAPPING;
      const std::size_t n = std::min(recordSize, length - taken);
      unsigned char* record = out_.data() + outEnd_;
      unsigned char nonce[RecordCipher::kNonceSize];
      unsigned char aad[kAadSize];
      recordInputs(writeIv_, writeSequence_, kApplicationData, n, nonce, aad);
      record[0] = kApplicationData;
      record[1] = MBEDTLS_SSL_MAJOR_VERSION_3;
      record[2] = MBEDTLS_SSL_MINOR_VERSION_3;
      record[3] = static_cast<unsigned char>((n + kTag) >> 8);
      record[4] = static_cast<unsigned char>(n + kTag);
      if (!sealing_->seal(nonce, aad, sizeof aad, data + taken, n, record + kHeader, record + kHeader + n)) {
        outEnd_ = 0;
        return MBEDTLS_ERR_SSL_INTERNAL_ERROR;
      }
      ++writeSequence_;
      outEnd_ += kHeader + n + kTag;
      taken += n;
    }
    outBegin_ = 0;
    outCarries_ = taken;
  }
  while (outBegin_ < outEnd_) {
    const int sent = raw_.write(out_.data() + outBegin_, outEnd_ - outBegin_);
    if (sent == 0) return MBEDTLS_ERR_NET_SEND_FAILED;
    if (sent < 0) return sent;
    outBegin_ += static_cast<std::size_t>(sent);
  }
  outBegin_ = outEnd_ = 0;
  return static_cast<int>(outCarries_);
}

}  // namespace hv
