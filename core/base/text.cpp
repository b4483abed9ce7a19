#include "base/utilities.h"

#include <stdexcept>

namespace hv {

std::u16string toWide(std::string_view utf8) {
  std::u16string out;
  if (!platform::utf8ToUtf16(utf8, out)) throw std::runtime_error("UTF-8 metin geçersiz.");
  return out;
}

std::string toUtf8(std::u16string_view utf16) { return platform::utf16ToUtf8(utf16); }

}  // namespace hv
