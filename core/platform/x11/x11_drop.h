#pragma once
// Dropping files onto whatever window lies under a point of an X display:
// our own drag source of the XDND protocol (version 5), with the pointer
// moved and pressed through XTEST as a user's drag would.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace hv::platform::x11 {

struct DropTimes {
  std::chrono::milliseconds status{3000};    // the target's first answer to the position
  std::chrono::milliseconds finished{10000}; // the target's word that it took the files
};

DropResult dropFiles(const std::string& displayName, const std::vector<std::string>& paths, std::int32_t x,
                     std::int32_t y, const DropTimes& times = {});

// Locked when the screen saver is on or another client holds the keyboard.
ScreenState screenState(const std::string& displayName);

}  // namespace hv::platform::x11
