#include "platform/desktop.h"

#include <mutex>
#include <stdexcept>

namespace hv::platform {
namespace {

// Stands in when no display system can be reached: no monitors, an empty
// virtual screen, and input that goes nowhere.
class NoDesktop final : public Desktop {
 public:
  std::vector<MonitorRecord> monitors() override { return {}; }
  Rect virtualScreen() override { return {}; }
  std::unique_ptr<ScreenGrabber> openGrabber() override {
    throw std::runtime_error("Ekran görüntüsü alınamıyor: masaüstü bulunamadı.");
  }
  void send(const KeyEvent&) override {}
  void send(const MouseEvent&) override {}
};

std::mutex desktopLock;
std::shared_ptr<Desktop> current;

}  // namespace

std::shared_ptr<Desktop> openSystemDesktop();

std::shared_ptr<Desktop> desktop() {
  std::lock_guard guard(desktopLock);
  if (!current) {
    current = openSystemDesktop();
    if (!current) current = std::make_shared<NoDesktop>();
  }
  return current;
}

void useDesktop(std::shared_ptr<Desktop> replacement) {
  std::lock_guard guard(desktopLock);
  current = std::move(replacement);
}

}  // namespace hv::platform
