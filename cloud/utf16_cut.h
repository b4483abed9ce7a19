#pragma once
// Names and titles are limited in UTF-16 units, as the clients count them.
#include <cstddef>
#include <string_view>

namespace halvio_cloud {

// At most `units` UTF-16 units of wide, never half of a surrogate pair.
inline std::u16string_view cutUtf16(std::u16string_view wide, std::size_t units) {
  if (wide.size() <= units) return wide;
  std::size_t keep = units;
  if (keep > 0 && wide[keep - 1] >= 0xD800 && wide[keep - 1] <= 0xDBFF) --keep;
  return wide.substr(0, keep);
}

}  // namespace halvio_cloud
