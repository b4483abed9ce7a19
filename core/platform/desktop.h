#pragma once
// The seam between the sharing host and the desktop it shares: monitors,
// screen pixels and injected input. The host's code speaks in the terms of
// the session protocol (virtual-key codes, absolute mouse positions over the
// virtual screen); each desktop translates them for its display system.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hv::platform {

// Right and bottom are exclusive.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::int64_t width() const { return std::int64_t(right) - left; }
  std::int64_t height() const { return std::int64_t(bottom) - top; }
  bool operator==(const Rect&) const = default;
};

struct MonitorRecord {
  std::string deviceName;
  Rect rect;
  bool primary = false;
};

// Copies screen pixels. Each capturing thread opens its own.
class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  // Fills out with rect's pixels: rows top to bottom, width * 4 bytes each,
  // blue, green, red and a zero byte. With paintPointer the pointer is drawn
  // with its hot spot on its position. Throws std::runtime_error on failure.
  virtual void grab(const Rect& rect, bool paintPointer, std::uint8_t* out) = 0;
};

// Tells a capturing thread whether the screen may have changed, so that a
// still screen costs no capture at all.
class ChangeWatch {
 public:
  virtual ~ChangeWatch() = default;
  // True when the screen may have changed since the last call that answered
  // true (the first call always does); a watch that cannot tell answers true
  // every time.
  virtual bool changed() = 0;
  // The same question, told where: on true, areas holds rectangles of the
  // virtual screen outside which nothing changed since the last true answer,
  // or is empty when anything may have (the pointer, the monitors, a watch
  // that cannot tell where). On false, areas is left empty.
  virtual bool changedAreas(std::vector<Rect>& areas) {
    areas.clear();
    return changed();
  }
};

struct KeyEvent {
  std::uint16_t virtualKey = 0;
  bool up = false;
  bool extended = false;
};

// Mouse flags, as the session protocol's absolute mouse events use them.
enum MouseFlag : std::uint32_t {
  kMouseMove = 0x0001,
  kLeftDown = 0x0002,
  kLeftUp = 0x0004,
  kRightDown = 0x0008,
  kRightUp = 0x0010,
  kMiddleDown = 0x0020,
  kMiddleUp = 0x0040,
  kWheel = 0x0800,
  kVirtualDesk = 0x4000,
  kAbsolute = 0x8000,
};

// dx and dy are 0..65535 across the virtual screen when kAbsolute is set.
struct MouseEvent {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::uint32_t flags = 0;
  std::int32_t data = 0;  // wheel delta in multiples of 120
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // In the display system's enumeration order.
  virtual std::vector<MonitorRecord> monitors() = 0;
  virtual Rect virtualScreen() = 0;
  virtual std::unique_ptr<ScreenGrabber> openGrabber() = 0;
  virtual void send(const KeyEvent& event) = 0;
  virtual void send(const MouseEvent& event) = 0;
  // Watches for changes of the screen's pixels and, with pointer, of the
  // pointer's position and shape as well. onChange runs on a thread of the
  // watch each time changed() turns true; it must return quickly and must
  // not call back into the watch. The default cannot tell: its changed() is
  // always true and onChange never runs, so the caller captures at its own
  // pace. Defined here, like the rest of the class, so that desktops made
  // outside the core library need nothing of it.
  virtual std::unique_ptr<ChangeWatch> watchChanges(bool pointer, std::function<void()> onChange) {
    struct EveryTime final : ChangeWatch {
      bool changed() override { return true; }
    };
    return std::make_unique<EveryTime>();
  }
};

// The desktop of this process: the display system's when one is reachable.
std::shared_ptr<Desktop> desktop();
// Replaces the process's desktop (tests install synthetic ones).
void useDesktop(std::shared_ptr<Desktop> replacement);

}  // namespace hv::platform
