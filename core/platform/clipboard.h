#pragma once
// The seam between the core and the display system for file lists: the
// clipboard's list of files, a drop of files onto whatever lies under a
// screen point, and whether the screen is locked. Paths are the system's own
// (UTF-8 on this system), absolute.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv::platform {

// The clipboard's file list, at most limit paths, in the clipboard's order;
// nothing when the clipboard cannot be read or holds no files.
std::optional<std::vector<std::string>> readClipboardFiles(std::size_t limit);

enum class ClipboardWrite {
  written,
  busy,         // another client would not let the clipboard go
  unreachable,  // no display to put it on
};
// Puts the list on the clipboard in place of whatever it held; the core keeps
// offering it until another program takes the clipboard.
ClipboardWrite writeClipboardFiles(const std::vector<std::string>& paths);

enum class ScreenState { unlocked, locked, unreachable };
// Locked: a screen saver or locker is active, or another client holds the
// keyboard, so that input cannot reach the desktop's windows.
ScreenState screenState();

enum class DropResult {
  copied,       // the target took the files as a copy
  refused,      // no target under the point, a refusal, or a target that did not answer in time
  outside,      // the point is not on the screen
  unreachable,  // no display
};
// Drags the files onto the point (virtual-screen pixels) and drops them there.
DropResult dropFiles(const std::vector<std::string>& paths, std::int32_t x, std::int32_t y);

}  // namespace hv::platform
