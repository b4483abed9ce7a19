/*
 * Converts text between UTF-8 and UTF-16 through the platform layer. It also repairs UTF-8 by
 * copying valid sequences and replacing each bad byte.
 */
#include "base/utilities.h"

#include <stdexcept>

namespace hv {

std::u16string toWide(std::string_view utf8) {
  std::u16string out;
  if (!platform::utf8ToUtf16(utf8, out)) throw std::runtime_error("UTF-8 metin geçersiz.");
  return out;
}

std::string toUtf8(std::u16string_view utf16) { return platform::utf16ToUtf8(utf16); }

std::string validUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      out.push_back(text[at++]);
      continue;
    }
    const std::size_t length = platform::utf8SequenceLength(text.substr(at));
    if (length == 0) {
      // Only one byte is skipped, so a valid sequence that follows a stray byte is still kept. The
      // three bytes are the UTF-8 form of the replacement character.
      out += "\xEF\xBF\xBD";
      ++at;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

}  // namespace hv
