#pragma once
// Base64 as the program's pieces exchange it (meeting frames, chat files, the
// browser's response bodies, the self-test's geometry records): the standard
// alphabet, written padded on one line. Header-only, so the browser host can
// use it without the UI layer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nativeui {
namespace base64_detail {

inline constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}();

}  // namespace base64_detail

inline std::string toBase64(std::span<std::uint8_t const> bytes) {
  using base64_detail::kAlphabet;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t const v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (std::size_t const rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = std::uint32_t(bytes[i]) << 16;
    if (rest == 2) v |= std::uint32_t(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

inline std::string toBase64(std::string_view bytes) {
  return toBase64(std::span<std::uint8_t const>(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()));
}

// Decodes into out, reusing its memory. Padding is optional, and the bits
// left over under it must be zero, so that one text gives one file. With
// `lineBreaks`, CR, LF and spaces are skipped. False for any other character,
// a misplaced "=", or more than `limit` bytes (known before decoding).
inline bool fromBase64(std::string_view text, std::vector<std::uint8_t>& out, bool lineBreaks = false,
                       std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  using base64_detail::kValues;
  out.clear();
  auto const skipped = [lineBreaks](char c) { return lineBreaks && (c == '\r' || c == '\n' || c == ' '); };
  // The size first, from the characters that count, so an oversized text
  // costs no memory.
  std::size_t digits = 0, padding = 0;
  for (char const c : text) {
    if (skipped(c)) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    if (padding > 0 || kValues[static_cast<unsigned char>(c)] < 0) return false;
    ++digits;
  }
  if (padding > 2 || digits % 4 == 1) return false;
  if (padding > 0 && (digits + padding) % 4 != 0) return false;
  std::size_t const size = digits / 4 * 3 + (digits % 4 == 0 ? 0 : digits % 4 - 1);
  if (size > limit) return false;
  out.resize(size);
  std::size_t o = 0;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char const c : text) {
    if (skipped(c) || c == '=') continue;
    acc = (acc << 6) | static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(c)]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = static_cast<std::uint8_t>(acc >> bits);
      acc &= (1u << bits) - 1;
    }
  }
  // The bits left over must be zero, or another text would give the same bytes.
  return acc == 0;
}

}  // namespace nativeui
