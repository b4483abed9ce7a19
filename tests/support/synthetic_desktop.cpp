/*
 * Implements the test desktop: one mutex guards the monitor layout, a generation counter for each
 * 512 x 512 tile, the recorded input and the capture times. Grabbers copy the generations under
 * the lock and then draw pixels from patternPixel without it, so a tile's pixels change exactly
 * when changeTiles bumps its generation. setMonitors and changeTiles release that lock before
 * changed() takes watchLock and touches each registered Watch. Watches of this class are only
 * handed out after reportChanges; before that the base class's watchChanges answers.
 */
#include "support/synthetic_desktop.h"

#include <atomic>
#include <stdexcept>

namespace hv::test {
namespace {

// Packs 0x00RRGGBB. Blue and red add g times 91 and 57, both odd, so each generation step alters
// every pixel's colour: at (0,0), g=0 gives 0 and g=1 gives blue 91, red 57. Green ignores g.
std::uint32_t patternPixel(int x, int y, std::uint32_t g) {
  const std::uint32_t blue = (std::uint32_t(x) * 7 + std::uint32_t(y) * 3 + g * 91) & 0xFF;
  const std::uint32_t green = (std::uint32_t(x) ^ std::uint32_t(y)) & 0xFF;
  const std::uint32_t red = ((std::uint32_t(x) / 64) * 40 + (std::uint32_t(y) / 64) * 20 + g * 57) & 0xFF;
  return blue | (green << 8) | (red << 16);
}

}  // namespace

class SyntheticDesktop::Grabber : public platform::ScreenGrabber {
 public:
  explicit Grabber(SyntheticDesktop& desktop) : desktop(desktop) {}
  // Writes four bytes per pixel, row by row across rect; the bool is unused. The count, time and
  // generations are taken under the lock, so the drawing itself does not hold it.
  void grab(const platform::Rect& rect, bool, std::uint8_t* out) override {
    std::vector<std::uint32_t> generations;
    platform::Rect screen;
    int columns;
    {
      std::lock_guard guard(desktop.lock);
      ++desktop.grabCount;
      desktop.grabbedAt.push_back(std::chrono::steady_clock::now());
      generations = desktop.generations;
      screen = desktop.screen;
      columns = desktop.tileColumns;
    }
    auto* pixels = reinterpret_cast<std::uint32_t*>(out);
    for (int y = rect.top; y < rect.bottom; ++y) {
      // Index of the first tile in this pixel row; a column is then (x - left) / 512, e.g. x=1030
      // on a screen starting at 0 is column 2.
      const std::size_t row = std::size_t((y - screen.top) / 512) * std::size_t(columns);
      for (int x = rect.left; x < rect.right; ++x)
        *pixels++ = patternPixel(x, y, generations[row + std::size_t((x - screen.left) / 512)]);
    }
  }

 private:
  SyntheticDesktop& desktop;
};

class SyntheticDesktop::Watch final : public platform::ChangeWatch {
 public:
  // Registers under watchLock, and the destructor unregisters under it, so changed() cannot touch
  // a watch that is being destroyed.
  Watch(SyntheticDesktop& desktop, std::function<void()> onChange) : desktop(desktop), onChange(std::move(onChange)) {
    std::lock_guard guard(desktop.watchLock);
    desktop.watches.push_back(this);
  }
  ~Watch() override {
    std::lock_guard guard(desktop.watchLock);
    std::erase(desktop.watches, this);
  }
  // pending starts true, so the first call always reports a change.
  bool changed() override { return pending.exchange(false); }
  // Calls onChange only when pending goes from false to true: several changes before the consumer
  // calls changed() give one callback. It runs while watchLock is held.
  void touch() {
    if (!pending.exchange(true)) onChange();
  }

 private:
  SyntheticDesktop& desktop;
  std::function<void()> onChange;
  std::atomic<bool> pending{true};
};

SyntheticDesktop::SyntheticDesktop(int width, int height) {
  setMonitors({{"SYN-1", {0, 0, width, height}, true}}, {0, 0, width, height});
}

void SyntheticDesktop::setMonitors(std::vector<platform::MonitorRecord> monitors, platform::Rect virtualScreen) {
  {
    std::lock_guard guard(lock);
    layout = std::move(monitors);
    screen = virtualScreen;
    // Tiles round up: a width of 1920 gives (1920 + 511) / 512 = 4 columns. Every generation
    // restarts at 0.
    tileColumns = int((screen.width() + 511) / 512);
    generations.assign(std::size_t(tileColumns) * std::size_t((screen.height() + 511) / 512), 0);
  }
  // Called after the data lock is released, so a callback that reads the desktop does not block on
  // the non-recursive mutex.
  changed();
}

void SyntheticDesktop::changeTiles(int count) {
  {
    std::lock_guard guard(lock);
    // count is clipped to the number of tiles; zero or negative changes nothing.
    for (int i = 0; i < count && i < int(generations.size()); ++i) ++generations[std::size_t(i)];
  }
  changed();
}

void SyntheticDesktop::changed() {
  std::lock_guard guard(watchLock);
  for (Watch* watch : watches) watch->touch();
}

void SyntheticDesktop::reportChanges() {
  std::lock_guard guard(lock);
  reporting = true;
}

int SyntheticDesktop::grabs() const {
  std::lock_guard guard(lock);
  return grabCount;
}

std::vector<std::chrono::steady_clock::time_point> SyntheticDesktop::grabTimes() const {
  std::lock_guard guard(lock);
  return grabbedAt;
}

std::unique_ptr<platform::ChangeWatch> SyntheticDesktop::watchChanges(bool pointer, std::function<void()> onChange) {
  {
    std::lock_guard guard(lock);
    // Until reportChanges, the base class's watch is used instead.
    if (!reporting) return Desktop::watchChanges(pointer, std::move(onChange));
  }
  return std::make_unique<Watch>(*this, std::move(onChange));
}

std::uint32_t SyntheticDesktop::pixel(int x, int y) const {
  std::lock_guard guard(lock);
  const int column = (x - screen.left) / 512, row = (y - screen.top) / 512;
  // Same tile indexing as the grabber, so this matches what a capture of (x, y) would draw.
  return patternPixel(x, y, generations[std::size_t(row) * std::size_t(tileColumns) + std::size_t(column)]);
}

std::vector<nlohmann::json> SyntheticDesktop::takeInput() {
  std::lock_guard guard(lock);
  // Hands back the events recorded so far and leaves the list empty.
  return std::exchange(input, {});
}

std::vector<platform::MonitorRecord> SyntheticDesktop::monitors() {
  std::lock_guard guard(lock);
  return layout;
}

platform::Rect SyntheticDesktop::virtualScreen() {
  std::lock_guard guard(lock);
  return screen;
}

std::unique_ptr<platform::ScreenGrabber> SyntheticDesktop::openGrabber() {
  return std::make_unique<Grabber>(*this);
}

void SyntheticDesktop::send(const platform::KeyEvent& event) {
  std::lock_guard guard(lock);
  input.push_back({{"Type", "key"}, {"Key", event.virtualKey}, {"Up", event.up}, {"Extended", event.extended}});
}

void SyntheticDesktop::send(const platform::MouseEvent& event) {
  std::lock_guard guard(lock);
  input.push_back({{"Type", "mouse"}, {"Dx", event.dx}, {"Dy", event.dy}, {"Flags", event.flags}, {"Data", event.data}});
}

}  // namespace hv::test
