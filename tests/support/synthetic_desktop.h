#pragma once
// A desktop for tests: monitors laid out as the test says, pixels drawn from
// a known pattern that the test can change tile by tile, and every injected
// input event recorded.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/desktop.h"

namespace hv::test {

class SyntheticDesktop : public platform::Desktop {
 public:
  // One primary monitor "SYN-1" of width x height at the origin.
  SyntheticDesktop(int width, int height);

  void setMonitors(std::vector<platform::MonitorRecord> monitors, platform::Rect virtualScreen);
  // Changes the pixels of the first count 512 x 512 tiles of the virtual
  // screen, in row order.
  void changeTiles(int count);
  // The pixel at virtual-screen coordinates, blue in the low byte, fourth byte 0.
  std::uint32_t pixel(int x, int y) const;
  std::vector<nlohmann::json> takeInput();
  // From now on changes are reported to watches as they happen, as a display
  // server with damage reports does; before, watches answer "maybe" every time.
  void reportChanges();
  // Captures made so far, by every grabber.
  int grabs() const;
  // When each capture was made, oldest first.
  std::vector<std::chrono::steady_clock::time_point> grabTimes() const;

  std::vector<platform::MonitorRecord> monitors() override;
  platform::Rect virtualScreen() override;
  std::unique_ptr<platform::ScreenGrabber> openGrabber() override;
  void send(const platform::KeyEvent& event) override;
  void send(const platform::MouseEvent& event) override;
  std::unique_ptr<platform::ChangeWatch> watchChanges(bool pointer, std::function<void()> onChange) override;

 private:
  class Grabber;
  class Watch;
  void changed();

  mutable std::mutex lock;
  std::vector<platform::MonitorRecord> layout;
  platform::Rect screen;
  std::vector<std::uint32_t> generations;  // per 512 x 512 tile of the virtual screen
  int tileColumns = 0;
  std::vector<nlohmann::json> input;
  int grabCount = 0;
  std::vector<std::chrono::steady_clock::time_point> grabbedAt;
  bool reporting = false;
  // Held while a watch is told of a change, so that it cannot go meanwhile.
  std::mutex watchLock;
  std::vector<Watch*> watches;
};

}  // namespace hv::test
