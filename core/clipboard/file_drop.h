#pragma once
// Files dropped onto a point of the host's desktop, as if its user had
// dragged them there from a folder window.
#include <cstdint>
#include <string>
#include <vector>

namespace hv {

// Drops the files (existing regular files, UTF-8 paths) at the point, in
// virtual-screen pixels; returns once the target took them as a copy and
// fails with the user's explanation otherwise.
void dropFiles(const std::vector<std::string>& paths, std::int32_t x, std::int32_t y);
// True when input reaches the user's desktop: no locked screen, no other
// program holding the keyboard.
bool isInputDesktop();

}  // namespace hv
