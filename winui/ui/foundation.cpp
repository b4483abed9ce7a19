/*
 * Implements the text conversions, the hresult_error constructors and the event token counter that
 * foundation.h declares, plus DependencyObject's type check. narrow encodes UTF-8 by hand so that
 * it controls how unpaired surrogates are handled; widen goes through QString.
 */
#include "ui/foundation.h"

#include <QString>
#include <atomic>

#include "ui/events.h"

namespace ui {

// An unpaired surrogate becomes U+FFFD, as the Windows conversion does
// (Qt would write '?').
std::string narrow(hstring_view text) {
  std::string out;
  // Each UTF-16 unit gives at least one byte, so the input length is a lower bound on the output.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Joins a pair into one code point; for example D83D DE00 gives 0x10000 + (0x3D << 10) +
      // 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    // The byte count follows the code point: under 0x80 one byte, under 0x800 two, under 0x10000
    // three, otherwise four. For example 0xE9 becomes C3 A9.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

hstring widen(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU16String();
}

hresult_error::hresult_error(int32_t code, hstring_view message)
    : std::runtime_error(narrow(message)), code_(code), message_(message) {}

hresult_no_interface::hresult_no_interface()
    : hresult_error(hresults::E_NOINTERFACE_, u"No such interface supported") {}

hresult_invalid_argument::hresult_invalid_argument(hstring_view message)
    : hresult_error(hresults::E_INVALIDARG_, message) {}

hresult_out_of_bounds::hresult_out_of_bounds()
    : hresult_error(hresults::E_BOUNDS_, u"The operation attempted to access data outside the valid range") {}

namespace detail {

int64_t nextEventToken() noexcept {
  static std::atomic<int64_t> next{1};
  // The counter starts at 1, so no token is 0, the value event_token treats as empty. fetch_add
  // gives each caller a distinct value even across threads; relaxed order is enough because only
  // uniqueness matters.
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace detail
}  // namespace ui

#include "ui/object.h"

namespace ui {
UI_DEFINE_IS_TYPE(DependencyObject, detail::DependencyObjectImpl)
}  // namespace ui
