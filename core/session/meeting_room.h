#pragma once
#include <algorithm>
#include <string_view>

namespace hv {

// A meeting invitation's room: exactly 24 lower-case hexadecimal characters.
inline bool isMeetingRoom(std::string_view room) {
  return room.size() == 24 &&
         std::all_of(room.begin(), room.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace hv
