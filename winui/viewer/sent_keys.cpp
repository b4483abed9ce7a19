/*
 * Keeps, for each key held down, the code its press went out with in a 512-slot table, so the
 * key's repeats and its release send that code again.
 */
#include "viewer/sent_keys.h"

#include <algorithm>

namespace nativeui {

int SentKeys::slot(uint32_t physical, int32_t code) noexcept {
  if (physical > 0 && physical < 256) return static_cast<int>(physical);
  if (physical == 0 && code >= 0 && code < 256) return 256 + code;
  return -1;
}

int32_t SentKeys::press(uint32_t physical, int32_t code) {
  int const at = slot(physical, code);
  if (at < 0) return code;
  if (sent_[at] != kNone) return sent_[at];
  // A code above 0x7FFF does not fit the int16_t slot, so such a press goes out without being
  // remembered.
  if (code >= 0 && code <= 0x7FFF) sent_[at] = static_cast<int16_t>(code);
  return code;
}

int32_t SentKeys::release(uint32_t physical, int32_t code) {
  int const at = slot(physical, code);
  if (at < 0 || sent_[at] == kNone) return code;
  int32_t const sent = sent_[at];
  sent_[at] = kNone;
  return sent;
}

bool SentKeys::empty() const noexcept {
  return std::all_of(sent_.begin(), sent_.end(), [](int16_t c) { return c == kNone; });
}

}  // namespace nativeui
