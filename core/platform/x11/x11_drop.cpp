/*
 * Drops files by acting as an XDND drag source of its own. A hidden input-only window owns
 * XdndSelection and serves the uri-list through a SelectionServer. The button is pressed at the
 * point through XTEST, and the first drop-aware window under it gets Enter and Position. After
 * Status it gets the release and Drop, then Finished is awaited. Drag ties window, selection
 * server and button state together, so its destructor releases the button and destroys the window
 * on every return path. Results separate a lost connection, a point off the screen, a refusal and
 * a copy.
 */
#include "platform/x11/x11_drop.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

#include <optional>

#include "platform/x11/uri_list.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_events.h"
#include "platform/x11/x11_selection.h"

namespace hv::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// The target's announced version is capped to this, so a target announcing 7 is spoken to as 5.
constexpr long kVersion = 5;

struct Atoms {
  explicit Atoms(Display* display)
      : aware(XInternAtom(display, "XdndAware", False)),
        selection(XInternAtom(display, "XdndSelection", False)),
        enter(XInternAtom(display, "XdndEnter", False)),
        position(XInternAtom(display, "XdndPosition", False)),
        status(XInternAtom(display, "XdndStatus", False)),
        leave(XInternAtom(display, "XdndLeave", False)),
        drop(XInternAtom(display, "XdndDrop", False)),
        finished(XInternAtom(display, "XdndFinished", False)),
        copy(XInternAtom(display, "XdndActionCopy", False)),
        uriList(XInternAtom(display, "text/uri-list", False)) {}
  Atom aware, selection, enter, position, status, leave, drop, finished, copy, uriList;
};

// The protocol version a window announces, when it takes drops at all.
std::optional<long> awareVersion(Display* display, Window window, Atom aware) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Reads one ATOM-typed item of XdndAware; a failed request or no data means the window does not
  // announce the protocol.
  if (XGetWindowProperty(display, window, aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &data) !=
          Success ||
      data == nullptr)
    return std::nullopt;
  // Xlib returns format-32 items as longs, so one item reads as a long even where long is 64 bits;
  // any other shape counts as no announcement.
  const long version = count == 1 && format == 32 ? *reinterpret_cast<long*>(data) : -1;
  XFree(data);
  if (version < 0) return std::nullopt;
  return version;
}

// The window that takes drops at the point: the first one, from the root
// down through the windows under the point, that announces the protocol.
Window targetAt(Display* display, Window root, int x, int y, Atom aware, long& version) {
  Window window = root;
  // The descent is bounded at 64 levels.
  for (int depth = 0; depth < 64 && window != None; ++depth) {
    if (const auto announced = awareVersion(display, window, aware)) {
      version = *announced;
      return window;
    }
    int childX = 0, childY = 0;
    Window child = None;
    // Translating the root point into window yields the child holding the point; None when no
    // child holds it ends the loop.
    if (!XTranslateCoordinates(display, root, window, x, y, &childX, &childY, &child)) return None;
    window = child;
  }
  return None;
}

void sendMessage(Display* display, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.display = display;
  event.xclient.window = target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  // Flushed at once so the target sees the message before the following waits.
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

// The drag as one piece of state, so that every way out lets go of the
// pointer button and the selection.
class Drag {
 public:
  Drag(Connection& connection, const std::vector<std::string>& paths)
      : connection(connection), display(connection.display()), atoms(display) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    // Placed off screen at one pixel and input-only, so nothing shows; PropertyChangeMask brings
    // the property deletions that the selection server handles.
    source = XCreateWindow(display, connection.root(), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask,
                           &attributes);
    server = std::make_unique<SelectionServer>(connection, source, atoms.selection);
    // This one server time is used for ownership, the offer and the Position and Drop messages.
    time = serverTime(connection, source);
    XSetSelectionOwner(display, atoms.selection, source, time);
    server->offer({{"text/uri-list", uriList(paths)}}, time);
  }

  ~Drag() {
    // Xlib waits forever on a connection whose server has gone.
    if (connection.lost()) return;
    // A drag that ends early never leaves button 1 held.
    if (pressed) XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XDestroyWindow(display, source);
    XSync(display, False);
  }

  bool owned() { return XGetSelectionOwner(display, atoms.selection) == source; }

  void press(int x, int y) {
    // Moved before the press so the button goes down at the point; the sync makes the server
    // handle both before the target is looked up.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    pressed = true;
    XSync(display, False);
  }

  void release() {
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    pressed = false;
    XSync(display, False);
  }

  // The next message of this type from the target, answering requests for
  // the files meanwhile; nothing at the deadline.
  std::optional<XClientMessageEvent> await(Atom type, Window target, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      XEvent event;
      // Selection requests, clears and property deletions go to the server, so the target can
      // fetch the files while the wait goes on; other messages stay queued.
      if (!waitForEvent(connection, event, deadline, [&](const XEvent& e) {
            return e.type == SelectionRequest || e.type == SelectionClear ||
                   (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) ||
                   (e.type == ClientMessage && e.xclient.window == source && e.xclient.message_type == type);
          }))
        return std::nullopt;
      if (event.type != ClientMessage) {
        server->handle(event);
        continue;
      }
      // data.l[0] names the sender; messages from other windows are skipped until the deadline.
      if (Window(event.xclient.data.l[0]) == target) return event.xclient;
    }
  }

  Connection& connection;
  Display* display;
  Atoms atoms;
  Window source = None;
  Time time = CurrentTime;
  std::unique_ptr<SelectionServer> server;
  bool pressed = false;
};

}  // namespace

DropResult dropFiles(const std::string& displayName, const std::vector<std::string>& paths, std::int32_t x,
                     std::int32_t y, const DropTimes& times) {
  const auto connection = Connection::open(displayName);
  if (!connection) return DropResult::unreachable;
  int event = 0, error = 0, major = 0, minor = 0;
  int width = 0, height = 0;
  // XTEST is needed for the button, and the root size bounds the point.
  if (!XTestQueryExtension(connection->display(), &event, &error, &major, &minor) ||
      !connection->rootSize(width, height))
    return DropResult::unreachable;
  // On a 1920 by 1080 screen, x of 1920 is already outside.
  if (x < 0 || y < 0 || x >= width || y >= height) return DropResult::outside;

  Drag drag(*connection, paths);
  // When another client holds XdndSelection, the files could not be served.
  if (!drag.owned()) return DropResult::refused;
  drag.press(x, y);
  long version = 0;
  const Window target = targetAt(drag.display, connection->root(), x, y, drag.atoms.aware, version);
  // Targets below version 3 are not spoken to.
  if (target == None || version < 3) return connection->lost() ? DropResult::unreachable : DropResult::refused;
  version = std::min(version, kVersion);
  const auto& atoms = drag.atoms;
  // The version goes in the top byte of l[1], 5 << 24, and the single type in l[2]; bit 0 stays
  // clear, since there are no more than three types.
  sendMessage(drag.display, target, atoms.enter, long(drag.source), version << 24, long(atoms.uriList), None, None);
  // x sits in the high 16 bits and y in the low: (100, 200) becomes 100 * 65536 + 200 = 6553800.
  sendMessage(drag.display, target, atoms.position, long(drag.source), 0, (long(x) << 16) | (long(y) & 0xFFFF),
              long(drag.time), long(atoms.copy));
  const auto status = drag.await(atoms.status, target, times.status);
  // Accepted only when bit 0 of l[1] is set and the action in l[4] is copy.
  const bool accepts = status && (status->data.l[1] & 1) != 0 && Atom(status->data.l[4]) == atoms.copy;
  if (!accepts) {
    sendMessage(drag.display, target, atoms.leave, long(drag.source), 0, 0, 0, 0);
    return connection->lost() ? DropResult::unreachable : DropResult::refused;
  }
  // The button comes up over the target, as at the end of a user's drag.
  drag.release();
  sendMessage(drag.display, target, atoms.drop, long(drag.source), 0, long(drag.time), 0, 0);
  const auto finished = drag.await(atoms.finished, target, times.finished);
  if (!finished) return connection->lost() ? DropResult::unreachable : DropResult::refused;
  // Before version 5 the target does not say what it did; it accepted a copy.
  const bool copied =
      version < 5 || ((finished->data.l[1] & 1) != 0 && Atom(finished->data.l[2]) == atoms.copy);
  return copied ? DropResult::copied : DropResult::refused;
}

}  // namespace hv::platform::x11
