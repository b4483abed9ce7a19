#pragma once
// The mouse pointer painted into a captured picture, as the server shows it.
#include <cstdint>

#include "platform/desktop.h"
#include "platform/x11/x11_connection.h"

namespace hv::platform::x11 {

class PointerPainter {
 public:
  explicit PointerPainter(Connection& connection);
  // Blends the current pointer image into pixels (rect's size, blue, green,
  // red, zero byte) with its hot spot on the pointer's position relative to
  // rect's origin, clipped to the picture. Nothing without XFIXES.
  void paint(const Rect& rect, std::uint8_t* pixels);

 private:
  Connection& connection;
  bool available = false;
};

}  // namespace hv::platform::x11
