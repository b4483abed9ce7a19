/*
 * Converts text between UTF-8 and UTF-16. Decoding passes ASCII straight through and checks every
 * longer sequence with utf8SequenceLength, so utf8ToUtf16 can rebuild the code point knowing the
 * bytes are well formed. Encoding joins surrogate pairs into code points and hands each to
 * appendUtf8.
 */
#include "platform/platform.h"

#include <cstdint>

namespace hv::platform {

// The byte length of a well-formed multi-byte sequence at the start of in, or 0 when it is cut
// short, overlong, a surrogate or above U+10FFFF; an ASCII or continuation lead also gives 0.
std::size_t utf8SequenceLength(std::string_view in) {
  if (in.empty()) return 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(in.data());
  const std::uint8_t lead = *p;
  std::size_t extra;
  char32_t cp;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;  // continuation byte or 0xF8..0xFF as a lead
  }
  if (in.size() <= extra) return 0;
  for (std::size_t i = 1; i <= extra; ++i) {
    const std::uint8_t next = p[i];
    if ((next & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3F);
  }
  // minimum rejects overlong forms: C0 80 decodes to 0, below 0x80, so it gives 0.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return extra + 1;
}

bool utf8ToUtf16(std::string_view in, std::u16string& out) {
  // On false, out keeps the units converted before the bad sequence.
  out.clear();
  // UTF-16 never needs more units than UTF-8 has bytes.
  out.reserve(in.size());
  std::size_t at = 0;
  while (at < in.size()) {
    const auto lead = static_cast<std::uint8_t>(in[at]);
    if (lead < 0x80) {
      out.push_back(static_cast<char16_t>(lead));
      ++at;
      continue;
    }
    const std::size_t length = utf8SequenceLength(in.substr(at));
    if (length == 0) return false;
    // 0x7F >> length keeps the lead's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4.
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<std::uint8_t>(in[at + i]) & 0x3F);
    // U+1F600 becomes 0xF600, then D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    at += length;
  }
  return true;
}

std::string utf16ToUtf8(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    appendUtf8(out, cp);
  }
  return out;
}

void appendUtf8(std::string& out, char32_t cp) {
  // The branch follows how many bits cp needs; U+00E9 gives C3 A9.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace hv::platform
