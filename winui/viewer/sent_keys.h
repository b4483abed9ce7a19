#pragma once
// What went to the remote computer for each key held down here. A key's
// code follows the keyboard layout and the keymap of the moment: switched
// while the key is down, or remapped for an instant by a tool that types a
// character the layout lacks, it would name another key at the release, and
// the remote computer would hold the first one down (and repeat it) for
// good. Its repeats and its release go out with the code its press had.
#include <array>
#include <cstdint>

namespace nativeui {

class SentKeys {
 public:
  SentKeys() noexcept { clear(); }
  // The code to send for a key going down: a key already down (a repeat)
  // keeps the code it went down with. `physical` is the platform's code of
  // the key, 0 when it gives none; the key is then known by its code.
  int32_t press(uint32_t physical, int32_t code);
  // The code to send for a key going up, which is forgotten; its own code
  // when its press is not known (let go of by "release" meanwhile).
  int32_t release(uint32_t physical, int32_t code);
  // Forgets every key: the remote computer let go of them all.
  void clear() noexcept { sent_.fill(kNone); }
  bool empty() const noexcept;

 private:
  static constexpr int16_t kNone = -1;
  // Platform codes 1..255 first, then codes of keys without one: one slot per key.
  static int slot(uint32_t physical, int32_t code) noexcept;
  std::array<int16_t, 512> sent_;
};

}  // namespace nativeui
