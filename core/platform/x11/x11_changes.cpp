#include "platform/x11/x11_changes.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/thread_entry.h"
#include "platform/x11/x11_connection.h"

namespace hv::platform::x11 {
namespace {

class DamageWatch final : public ChangeWatch {
 public:
  DamageWatch(std::unique_ptr<Connection> opened, std::function<void()> onChange)
      : connection(std::move(opened)), onChange(std::move(onChange)) {}

  ~DamageWatch() override {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      while (::write(stopFd, &one, sizeof one) < 0 && errno == EINTR) {
      }
      thread.join();
    }
    if (stopFd >= 0) ::close(stopFd);
  }

  // Asks for the extensions right after the open: Xlib takes the missing
  // reply of a dead server for garbage extension numbers. False when one is
  // missing.
  bool setUp(bool pointer) {
    Display* display = connection->display();
    int error = 0, major = 0, minor = 0;
    if (!XDamageQueryExtension(display, &damageEvent, &error) || !XDamageQueryVersion(display, &major, &minor) ||
        major < 1)
      return false;
    // Regions are how the server hands over where it drew; without them
    // the watch still tells when, and every change counts as anywhere.
    int fixesError = 0, fixesMajor = 0, fixesMinor = 0;
    const bool fixes = XFixesQueryExtension(display, &fixesEvent, &fixesError) &&
                       XFixesQueryVersion(display, &fixesMajor, &fixesMinor) && fixesMajor >= 2;
    if (pointer) {
      // Without both, a pointer that moves over a still screen would show
      // only at the next other change: better no watch at all.
      if (!fixes) return false;
      int inputEvent = 0, inputError = 0, inputMajor = 2, inputMinor = 0;
      if (!XQueryExtension(display, "XInputExtension", &inputOpcode, &inputEvent, &inputError) ||
          XIQueryVersion(display, &inputMajor, &inputMinor) != Success || inputMajor < 2)
        return false;
    }
    watchPointer = pointer;
    connection->takeError();
    // One report when the damage goes from none to some, none after until
    // it is subtracted: at most one event per picture, however busy the screen.
    damage = XDamageCreate(display, connection->root(), XDamageReportNonEmpty);
    if (fixes) parts = XFixesCreateRegion(display, nullptr, 0);
    if (pointer) {
      XFixesSelectCursorInput(display, connection->root(), XFixesDisplayCursorNotifyMask);
      // Raw motion reaches the root window wherever the pointer is and
      // whoever has it grabbed.
      unsigned char bits[XIMaskLen(XI_RawMotion)] = {};
      XISetMask(bits, XI_RawMotion);
      XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
      XISelectEvents(display, connection->root(), &mask, 1);
      pointerAt = pointerPosition();
    }
    // A monitor that goes, comes or changes size draws nothing on a still
    // screen; the capture that follows is what notices it.
    XSelectInput(display, connection->root(), StructureNotifyMask);
    int randrEvent = 0, randrError = 0;
    if (XRRQueryExtension(display, &randrEvent, &randrError))
      XRRSelectInput(display, connection->root(),
                     RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    // A new damage object counts the whole window as damaged; whoever asks
    // first is told "changed" anyway, so that report is dropped here.
    XDamageSubtract(display, damage, None, None);
    connection->sync();
    if (connection->takeError() != 0 || connection->lost()) return false;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
    stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return stopFd >= 0;
  }

  bool start() {
    try {
      thread = std::thread([this] { run(); });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  bool changed() override {
    std::lock_guard guard(lock);
    areas.clear();
    anywhere = false;
    return std::exchange(pending, false) || gone.load();
  }

  bool changedAreas(std::vector<Rect>& out) override {
    out.clear();
    std::lock_guard guard(lock);
    const bool was = std::exchange(pending, false);
    if (!was && !gone.load()) return false;
    // Swapped, not copied: the two lists trade their room, so a steady
    // stream of reports allocates nothing.
    if (!anywhere && !gone.load()) out.swap(areas);
    areas.clear();
    anywhere = false;
    return true;
  }

 private:
  // Notes where the screen changed (rects), or that anything may have, and
  // calls back when this is the first change since the last question.
  void report(const XRectangle* rects, int count, bool anything) {
    bool first = false;
    {
      std::lock_guard guard(lock);
      if (anything) {
        anywhere = true;
        areas.clear();
      } else if (!anywhere) {
        for (int i = 0; i < count; ++i)
          areas.push_back({rects[i].x, rects[i].y, rects[i].x + int(rects[i].width), rects[i].y + int(rects[i].height)});
        // A screen drawn all over in small pieces: one rectangle around them
        // all keeps the list, and the captures it leads to, short.
        if (areas.size() > kMostAreas) {
          Rect around = areas.front();
          for (const Rect& area : areas) {
            around.left = std::min(around.left, area.left);
            around.top = std::min(around.top, area.top);
            around.right = std::max(around.right, area.right);
            around.bottom = std::max(around.bottom, area.bottom);
          }
          areas.assign(1, around);
        }
      }
      first = !std::exchange(pending, true);
    }
    if (first) onChange();
  }

  // The thread owns the connection from here on and closes it itself: after
  // the server went away, Xlib still counts the connection as being read by
  // the thread that saw it go, and closing it on another thread would hang.
  void run() {
    // A failure of the watch leaves it as a lost server does: every question
    // is answered "maybe" and the capture finds out the rest.
    runThreadBody([this] { watch(); },
                  [this](const std::string& why) {
                    writeLog(why);
                    gone.store(true);
                  });
    connection.reset();
  }

  // Where the pointer is, or {-1, -1} when the server cannot say.
  std::pair<int, int> pointerPosition() {
    Display* display = connection->display();
    Window rootReturn = None, child = None;
    int x = -1, y = -1, windowX = 0, windowY = 0;
    unsigned int buttons = 0;
    if (!XQueryPointer(display, connection->root(), &rootReturn, &child, &x, &y, &windowX, &windowY, &buttons))
      return {-1, -1};
    return {x, y};
  }

  void watch() {
    Display* display = connection->display();
    pollfd waits[2] = {{ConnectionNumber(display), POLLIN, 0}, {stopFd, POLLIN, 0}};
    bool looked = false;  // the last wait ended without an event
    for (;;) {
      bool damaged = false, moved = false;  // moved: anything but pixels
      if (looked && !connection->lost()) {
        // A warp by another program moves the pointer without any raw
        // motion, so a painted pointer is also looked for now and then: one
        // round trip, no capture.
        const auto now = pointerPosition();
        moved = now != pointerAt;
        pointerAt = now;
      }
      while (!connection->lost() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == damageEvent + XDamageNotify) {
          damaged = true;
        } else if (event.type == GenericEvent) {
          if (watchPointer && event.xcookie.extension == inputOpcode) moved = true;
          if (XGetEventData(display, &event.xcookie)) XFreeEventData(display, &event.xcookie);
        } else {
          // The pointer's shape, the root window's size or the monitors.
          moved = true;
        }
      }
      XRectangle* rects = nullptr;
      int count = 0;
      if (damaged && !connection->lost()) {
        // Subtracting re-arms the report and moves what was damaged into
        // parts. The round trip (fetching parts, or a sync) makes sure the
        // server has done it before anyone captures: drawing that came
        // before it is in the areas handed over and in that capture, drawing
        // after it reports again.
        if (parts != None) {
          connection->takeError();
          XDamageSubtract(display, damage, None, parts);
          rects = XFixesFetchRegion(display, parts, &count);
          // A region the server could not give counts as anywhere.
          if (connection->takeError() != 0 && rects != nullptr) {
            XFree(rects);
            rects = nullptr;
          }
        } else {
          XDamageSubtract(display, damage, None, None);
          connection->sync();
        }
      }
      if (connection->lost()) {
        if (rects != nullptr) XFree(rects);
        // From now on every question is answered "maybe": the capture will
        // tell the session that the server is gone.
        gone.store(true);
        report(nullptr, 0, true);
        return;
      }
      if (damaged || moved) report(rects, count, moved || rects == nullptr || count == 0);
      if (rects != nullptr) XFree(rects);
      if (XEventsQueued(display, QueuedAlready) > 0) continue;  // read along with the round trip
      // Nothing else wakes this thread: a still screen with the pointer left
      // out of the pictures costs no wake-up at all.
      const int ready = ::poll(waits, 2, watchPointer ? kPointerLook : -1);
      if (ready < 0 && errno != EINTR) {
        gone.store(true);
        report(nullptr, 0, true);
        return;
      }
      if (waits[1].revents != 0) return;
      looked = ready == 0;
    }
  }

  // How often a painted pointer is looked for, in milliseconds.
  static constexpr int kPointerLook = 1000;
  // Past this many separate areas, one around them all is handed over.
  static constexpr std::size_t kMostAreas = 32;

  std::unique_ptr<Connection> connection;
  std::function<void()> onChange;
  std::pair<int, int> pointerAt{-1, -1};
  int damageEvent = 0;
  Damage damage = None;
  XserverRegion parts = None;  // none without XFixes regions
  bool watchPointer = false;
  int fixesEvent = 0;
  int inputOpcode = -1;
  int stopFd = -1;
  std::mutex lock;
  bool pending = true;    // under lock
  bool anywhere = true;   // under lock: the first answer shows everything
  std::vector<Rect> areas;  // under lock
  std::atomic<bool> gone{false};
  std::thread thread;
};

}  // namespace

std::unique_ptr<ChangeWatch> openChangeWatch(const std::string& displayName, bool pointer,
                                             std::function<void()> onChange) {
  auto connection = Connection::open(displayName);
  if (!connection) return nullptr;
  auto watch = std::make_unique<DamageWatch>(std::move(connection), std::move(onChange));
  if (!watch->setUp(pointer) || !watch->start()) return nullptr;
  return watch;
}

}  // namespace hv::platform::x11
