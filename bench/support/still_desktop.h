#pragma once
// A desktop that never changes, so that a session's frame stream stays quiet
// while a benchmark measures something else.
#include <cstring>
#include <memory>
#include <vector>

#include "platform/desktop.h"

namespace hv::bench {

class StillDesktop final : public hv::platform::Desktop {
 public:
  std::vector<hv::platform::MonitorRecord> monitors() override { return {{"BENCH-1", {0, 0, 64, 64}, true}}; }
  hv::platform::Rect virtualScreen() override { return {0, 0, 64, 64}; }
  std::unique_ptr<hv::platform::ScreenGrabber> openGrabber() override {
    struct Grey final : hv::platform::ScreenGrabber {
      void grab(const hv::platform::Rect& rect, bool, std::uint8_t* out) override {
        std::memset(out, 0x80, std::size_t(rect.width()) * std::size_t(rect.height()) * 4);
      }
    };
    return std::make_unique<Grey>();
  }
  void send(const hv::platform::KeyEvent&) override {}
  void send(const hv::platform::MouseEvent&) override {}
};

}  // namespace hv::bench
