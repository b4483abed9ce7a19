#pragma once
// Free functions every part of the core library uses. Failures are raised as
// std::runtime_error carrying the Turkish sentence the user will see.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace hv {

using Bytes = std::vector<std::uint8_t>;

std::u16string toWide(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);
// The text with every byte that does not belong to a valid UTF-8 sequence
// replaced by U+FFFD: for texts made of what a peer sent (a parser's error
// quotes the bytes it choked on) before they leave the library.
std::string validUtf8(std::string_view text);

std::string base64Encode(const std::uint8_t* data, std::size_t length);
// The Base64 text of length bytes is this long.
constexpr std::size_t base64Length(std::size_t length) { return (length + 2) / 3 * 4; }
// Writes the text to `to`, which holds base64Length(length) characters.
void base64EncodeTo(const std::uint8_t* data, std::size_t length, char* to);
inline std::string base64Encode(const Bytes& bytes) { return base64Encode(bytes.data(), bytes.size()); }
inline std::string base64Encode(std::string_view text) {
  return base64Encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
Bytes base64Decode(std::string_view text);
// The same into out, whose memory is reused: a stream of blocks decodes
// without touching fresh pages for each.
void base64Decode(std::string_view text, Bytes& out);

std::string toHex(const std::uint8_t* data, std::size_t length);
inline std::string toHex(const Bytes& bytes) { return toHex(bytes.data(), bytes.size()); }
std::string sha256Hex(const std::uint8_t* data, std::size_t length);
inline std::string sha256Hex(const Bytes& bytes) { return sha256Hex(bytes.data(), bytes.size()); }

// Equal length and bytes, compared without stopping at the first difference
// so the time taken does not tell how much of a secret matched.
bool equalInConstantTime(std::string_view a, std::string_view b);

std::string randomHex(std::size_t byteCount);
std::string newPin();

// Appends one line to the library's own log; never reports a failure. A log
// that would grow past the limit is first kept as "native.log.1".
inline constexpr std::size_t kNativeLogLimit = 1024 * 1024;
void writeLog(std::string_view text);

// The IPv4 address that goes into connection codes; "127.0.0.1" at worst.
std::string localAddress();
// The choice behind localAddress over a given adapter list.
std::string chooseLocalAddress(const std::vector<platform::Adapter>& adapters);

// "%Y-%m-%dT%H:%M:%SZ" in UTC for now + seconds.
std::string isoTimeIn(long long seconds);
bool isFuture(std::string_view isoText);
// Moves this process's view of the wall clock (isoTimeIn, isFuture) forward,
// so tests see expiries pass without waiting for them.
void advanceWallClock(long long seconds);

}  // namespace hv
