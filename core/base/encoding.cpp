/*
 * Base64 encoding and decoding, hex output, a comparison whose time depends only on length, and
 * SHA-256 as hex. Decoding first tries a table-driven fast path that accepts only strictly
 * well-formed text. Anything else goes to the TLS library's decoder, so what odd input yields is
 * that decoder's answer.
 */
#include <mbedtls/base64.h>
#include <mbedtls/sha256.h>

#include <stdexcept>

#include "base/utilities.h"

namespace hv {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for the alphabet, 255 for everything else.
struct DecodeTable {
  std::uint8_t value[256];
  // Built at compile time: every byte maps to 255, then each alphabet character maps to its index.
  constexpr DecodeTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = 255;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
};
constexpr DecodeTable kDecode;

// Well-formed text (whole quartets, alphabet only, padding only at the end)
// decodes here; anything else goes to the TLS library, which then decides
// exactly as it always did: its decoder is several times slower, and tiles
// and file chunks all travel in Base64.
bool decodeWellFormed(std::string_view text, Bytes& out) {
  if (text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  // Output size comes from length and padding. For example, 8 characters ending in one '=' give
  // 8/4*3-1 = 5 bytes: three from the first quartet and two from the last.
  out.resize(text.size() / 4 * 3 - padding);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* to = out.data();
  // The padded final quartet is handled apart, so a '=' met inside the loop maps to 255 and sends
  // the text to the fallback.
  const std::size_t whole = text.size() / 4 - (padding ? 1 : 0);
  for (std::size_t q = 0; q < whole; ++q, in += 4) {
    const std::uint32_t a = kDecode.value[in[0]], b = kDecode.value[in[1]], c = kDecode.value[in[2]],
                        d = kDecode.value[in[3]];
    // Valid values are at most 63, so the OR reaches 255 only when some character is outside the
    // alphabet.
    if ((a | b | c | d) == 255) return false;
    const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
    *to++ = std::uint8_t(v >> 16);
    *to++ = std::uint8_t(v >> 8);
    *to++ = std::uint8_t(v);
  }
  if (padding) {
    const std::uint32_t a = kDecode.value[in[0]], b = kDecode.value[in[1]];
    const std::uint32_t c = padding == 1 ? kDecode.value[in[2]] : 0;
    if ((a | b | c) == 255) return false;
    const std::uint32_t v = (a << 18) | (b << 12) | (c << 6);
    *to++ = std::uint8_t(v >> 16);
    if (padding == 1) *to++ = std::uint8_t(v >> 8);
  }
  return true;
}

}  // namespace

std::string base64Encode(const std::uint8_t* data, std::size_t length) {
  std::string out(base64Length(length), '\0');
  base64EncodeTo(data, length, out.data());
  return out;
}

void base64EncodeTo(const std::uint8_t* data, std::size_t length, char* to) {
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
    *to++ = kAlphabet[v >> 18];
    *to++ = kAlphabet[(v >> 12) & 63];
    *to++ = kAlphabet[(v >> 6) & 63];
    *to++ = kAlphabet[v & 63];
  }
  // A leftover of one or two bytes still fills a whole quartet: 5 bytes give one full group plus
  // three characters and one '=', 8 in all. No terminator is written, so the caller's buffer must
  // hold every quartet.
  if (i < length) {
    const bool two = i + 1 < length;
    const std::uint32_t v = (std::uint32_t(data[i]) << 16) | (two ? std::uint32_t(data[i + 1]) << 8 : 0);
    *to++ = kAlphabet[v >> 18];
    *to++ = kAlphabet[(v >> 12) & 63];
    *to++ = two ? kAlphabet[(v >> 6) & 63] : '=';
    *to++ = '=';
  }
}

Bytes base64Decode(std::string_view text) {
  Bytes out;
  base64Decode(text, out);
  return out;
}

void base64Decode(std::string_view text, Bytes& out) {
  if (decodeWellFormed(text, out)) return;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t needed = 0;
  // A call with no buffer reports the needed size through the too-small error; any other error
  // means the text is invalid.
  const int probe = mbedtls_base64_decode(nullptr, 0, &needed, in, text.size());
  if (probe != 0 && probe != MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL)
    throw std::runtime_error("Base64 kodu geçersiz.");
  out.resize(needed);
  std::size_t written = 0;
  if (needed > 0 && mbedtls_base64_decode(out.data(), out.size(), &written, in, text.size()) != 0)
    throw std::runtime_error("Base64 kodu geçersiz.");
  // Trimmed to the count actually written; when nothing is needed, the second call is skipped and
  // the result is empty.
  out.resize(written);
}

std::string toHex(const std::uint8_t* data, std::size_t length) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out(length * 2, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0x0F];
  }
  return out;
}

bool equalInConstantTime(std::string_view a, std::string_view b) {
  // Unequal lengths return at once, so only the contents are compared in constant time, not the
  // length.
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

std::string sha256Hex(const std::uint8_t* data, std::size_t length) {
  unsigned char digest[32];
  // The final 0 selects SHA-256 rather than SHA-224; the 32-byte digest becomes 64 upper-case hex
  // characters.
  if (mbedtls_sha256_ret(data, length, digest, 0) != 0) throw std::runtime_error("SHA256 başarısız.");
  return toHex(digest, sizeof digest);
}

}  // namespace hv
