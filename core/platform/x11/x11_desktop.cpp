/*
 * The desktop keeps only the display's name, so monitors, the virtual screen and each grabber or
 * change watch open their own connection per call through the x11 helpers. Change watching falls
 * back to the base class, which captures every interval, when the server cannot report changes.
 * Key and mouse events share one injector under a mutex, reopened whenever it is absent or has
 * lost its server. openDesktop opens a connection only to learn the resolved name, then closes it.
 */
#include "platform/x11/x11_desktop.h"

#include <mutex>
#include <stdexcept>

#include "platform/x11/x11_changes.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_grabber.h"
#include "platform/x11/x11_input.h"
#include "platform/x11/x11_monitors.h"

namespace hv::platform::x11 {
namespace {

class X11Desktop final : public Desktop {
 public:
  X11Desktop(std::string displayName, std::unique_ptr<Injector> injector)
      : displayName(std::move(displayName)), injector(std::move(injector)) {}

  std::vector<MonitorRecord> monitors() override { return readMonitors(displayName); }
  Rect virtualScreen() override { return readVirtualScreen(displayName); }

  std::unique_ptr<ScreenGrabber> openGrabber() override {
    auto grabber = x11::openGrabber(displayName);
    // The helper returns nothing when the display cannot be opened; here that becomes an exception
    // for the caller.
    if (!grabber) throw std::runtime_error("Ekran görüntüsü alınamıyor: X ekranı açılamadı.");
    return grabber;
  }

  // Where the server cannot report changes, every interval gets a capture.
  std::unique_ptr<ChangeWatch> watchChanges(bool pointer, std::function<void()> onChange) override {
    if (auto watch = openChangeWatch(displayName, pointer, onChange)) return watch;
    return Desktop::watchChanges(pointer, std::move(onChange));
  }

  void send(const KeyEvent& event) override {
    if (Injector* target = input()) target->send(event);
  }
  void send(const MouseEvent& event) override {
    if (Injector* target = input()) target->send(event);
  }

 private:
  // Input that finds the server gone is dropped; a server that comes back
  // under the same name gets a new connection.
  Injector* input() {
    std::lock_guard guard(lock);
    // A first open that failed or a lost server both lead here; if this open fails too, null comes
    // back and the event is dropped.
    if (!injector || injector->lost()) injector = Injector::open(displayName);
    return injector.get();
  }

  const std::string displayName;
  std::mutex lock;
  std::unique_ptr<Injector> injector;
};

}  // namespace

std::shared_ptr<Desktop> openDesktop(const std::string& displayName) {
  auto connection = Connection::open(displayName);
  if (!connection) return nullptr;
  // Connection::open fills an empty name with the display string Xlib chose, so the desktop keeps
  // a concrete name even when given none; reset then closes this probe connection.
  const std::string name = connection->name();
  connection.reset();
  // A failed open leaves the injector empty; input() tries again at the next event.
  return std::make_shared<X11Desktop>(name, Injector::open(name));
}

}  // namespace hv::platform::x11
