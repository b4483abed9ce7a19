#pragma once
// Keyboard and mouse input of the viewer, injected into this computer's
// desktop. The keys and buttons the viewer holds are remembered process-wide
// so that all of them can be let go at once.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace hv {

// One input message of the viewer, every field read and checked, whether the
// event needs it or not: a field of the wrong type makes the whole message
// fail with its Turkish reason, before anything reaches the desktop.
struct InputEvent {
  std::string text;
  bool pressed = false;
  std::int64_t number = 0;  // may lie outside 32 bits: such an event is void
  std::int64_t x = 0;
  std::int64_t y = 0;
};
InputEvent readInput(const nlohmann::json& message);

void injectInputEvent(const InputEvent& event, const std::string& monitorId);
void injectInput(const nlohmann::json& message, const std::string& monitorId);
void releaseInput();
bool isExtendedKey(std::uint32_t virtualKey);

}  // namespace hv
