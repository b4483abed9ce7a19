/*
 * Turns the viewer's input messages into desktop events. readInput reads and bounds every field,
 * and injectInputEvent dispatches on the text under a process-wide lock. "release" lets go of
 * everything held. "key" sends a key press or release. "move", "button" and "wheel" send one
 * absolute mouse event, mapped from the chosen monitor onto the virtual screen. The shared
 * heldKeys and heldButtons sets record what is down, so a "release" message or releaseInput can
 * send the matching up events.
 */
#include "session/input_injection.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>

#include "base/json_fields.h"
#include "platform/desktop.h"
#include "session/monitors.h"

namespace hv {
namespace {

using platform::MouseEvent;

// Guards both held sets and keeps sends from different callers from interleaving.
std::mutex inputLock;
std::set<std::uint16_t> heldKeys;
std::set<std::uint32_t> heldButtons;

void releaseHeldInput(platform::Desktop& desktop) {
  // The second KeyEvent field is true for a release, matching the !pressed used when injecting.
  for (const auto key : heldKeys) desktop.send(platform::KeyEvent{key, true, isExtendedKey(key)});
  for (const auto button : heldButtons) {
    // Button numbers follow the down/up tables used when injecting: 1 left, 2 right, 3 middle.
    const std::uint32_t up = button == 1 ? platform::kLeftUp : button == 2 ? platform::kRightUp : platform::kMiddleUp;
    desktop.send(MouseEvent{0, 0, up, 0});
  }
  heldKeys.clear();
  heldButtons.clear();
}

// One axis of an absolute position: from 0..65535 across the target
// rectangle to 0..65535 across the virtual screen.
std::int32_t absoluteAxis(std::int64_t value, std::int32_t low, std::int32_t high, std::int32_t origin,
                          std::int32_t extent) {
  // An extent below 2 would divide by zero at extent - 1.
  if (extent < 2) return 0;
  value = std::clamp<std::int64_t>(value, 0, 65535);
  // The span is measured to the last pixel, treating high as exclusive. With a target 1920..3840
  // on a virtual screen at 0 with width 3840, value 65535 gives pixel 3839, which maps to 65535.
  // Value 0 gives pixel 1920, which maps to 32776.
  const std::int64_t span = std::int64_t(high) - low >= 2 ? std::int64_t(high) - low - 1 : 0;
  const std::int64_t pixel = low + span * value / 65535;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>((pixel - origin) * 65535 / (extent - 1), 0, 65535));
}

}  // namespace

bool isExtendedKey(std::uint32_t key) {
  return (key >= 0x21 && key <= 0x28) || key == 0x2D || key == 0x2E || key == 0x5B || key == 0x5C || key == 0xA3 ||
         key == 0xA5;
}

namespace {

// "Number" is a 32-bit field (the wheel's signed delta travels in it as
// unsigned). It is read whole: a narrower read would wrap 2^32 + 65 into
// the key 65. A number that fits in no 32 bits makes the input void.
constexpr std::int64_t kLowest = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kHighest = std::numeric_limits<std::uint32_t>::max();

}  // namespace

InputEvent readInput(const nlohmann::json& message) {
  InputEvent event;
  event.text = strictText(message, "Text");
  event.pressed = strictFlag(message, "Flag", false);
  // The bounds lie one beyond the 32-bit range. injectInputEvent then drops any number outside
  // kLowest..kHighest.
  event.number = integerField(message, "Number", 0, kLowest - 1, kHighest + 1);
  event.x = integerField(message, "X", 0, 0, 65535);
  event.y = integerField(message, "Y", 0, 0, 65535);
  return event;
}

void injectInput(const nlohmann::json& message, const std::string& monitorId) {
  injectInputEvent(readInput(message), monitorId);
}

void injectInputEvent(const InputEvent& input, const std::string& monitorId) {
  std::lock_guard guard(inputLock);
  const auto desktop = platform::desktop();
  const std::string& text = input.text;
  const bool pressed = input.pressed;
  const std::int64_t number = input.number;
  if (text == "release") {
    releaseHeldInput(*desktop);
    return;
  }
  // An out-of-range number voids every kind except "release".
  if (number < kLowest || number > kHighest) return;
  if (text == "key") {
    // Only key codes 1 to 254 are sent; others are ignored without error.
    if (number < 1 || number > 254) return;
    const auto key = static_cast<std::uint16_t>(number);
    if (pressed)
      heldKeys.insert(key);
    else
      heldKeys.erase(key);
    desktop->send(platform::KeyEvent{key, !pressed, isExtendedKey(key)});
    return;
  }
  if (text != "move" && text != "button" && text != "wheel") return;
  // findMonitor throws for a monitor that is gone. It runs only after the text is known to be a
  // mouse kind, so key events never enumerate monitors.
  const platform::Rect target = findMonitor(monitorId);
  const platform::Rect screen = desktop->virtualScreen();
  MouseEvent event;
  event.dx = absoluteAxis(input.x, target.left, target.right, screen.left, static_cast<std::int32_t>(screen.width()));
  event.dy = absoluteAxis(input.y, target.top, target.bottom, screen.top, static_cast<std::int32_t>(screen.height()));
  event.flags = platform::kMouseMove | platform::kAbsolute | platform::kVirtualDesk;
  if (text == "button") {
    static constexpr std::uint32_t down[] = {0, platform::kLeftDown, platform::kRightDown, platform::kMiddleDown};
    static constexpr std::uint32_t up[] = {0, platform::kLeftUp, platform::kRightUp, platform::kMiddleUp};
    // Index 0 of down/up is unused: only buttons 1 to 3 pass.
    if (number < 1 || number > 3) return;
    event.flags |= pressed ? down[number] : up[number];
    if (pressed)
      heldButtons.insert(static_cast<std::uint32_t>(number));
    else
      heldButtons.erase(static_cast<std::uint32_t>(number));
  } else if (text == "wheel") {
    event.flags |= platform::kWheel;
    // The round trip through uint32 yields the signed delta. For example, 4294967176 becomes -120,
    // and -120 stays -120.
    event.data = static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
  }
  desktop->send(event);
}

void releaseInput() {
  // This takes the same lock as injection, so a release cannot interleave with an event in
  // progress.
  std::lock_guard guard(inputLock);
  releaseHeldInput(*platform::desktop());
}

}  // namespace hv
