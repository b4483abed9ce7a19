// A drop target for the tests: one window at a known place that takes part
// in drags of files as the mode says, and reports what it was given.
//
//   halvio-xdnd-target <display> <x> <y> <width> <height> <mode>
//     accept: takes "text/uri-list" as a copy; refuse: answers that it does
//     not take the drop; silent: announces drops but never answers; plain: a
//     window that knows nothing of drags.
//   stdin:  quit
//   stdout: READY | ENTER {"Types"} | POSITION {"X","Y","Action"} | LEAVE
//           | DROP {"Uris","X","Y"} | BUTTON {"Down","Button"}
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "support/program_arguments.h"

namespace {

// Flushes after every line, so the test reading the pipe gets each report as soon as it happens.
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// None maps to an empty string. The name returned by Xlib is copied and then freed.
std::string atomName(Display* display, Atom atom) {
  if (atom == None) return "";
  char* name = XGetAtomName(display, atom);
  std::string text = name != nullptr ? name : "";
  if (name != nullptr) XFree(name);
  return text;
}

// Builds a format-32 ClientMessage with five longs and sends it straight to the window named, with
// an empty event mask, so it reaches that window's owner.
void reply(Display* display, Window to, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = to;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(display, to, False, NoEventMask, &event);
  XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
  const char* const usage = "usage: halvio-xdnd-target <display> <x> <y> <width> <height> accept|refuse|silent|plain";
  hv::test::checkArguments(argc, argv, usage, 6, 6);
  for (int i = 2; i <= 5; ++i) hv::test::integerArgument(argv[i], usage);
  Display* display = XOpenDisplay(argv[1]);
  if (display == nullptr) return 1;
  const std::string mode = argv[6];
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = WhitePixel(display, DefaultScreen(display));
  // No mask is needed for drag messages: ClientMessage events are always delivered.
  attributes.event_mask = ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
  const Window window = XCreateWindow(display, DefaultRootWindow(display), std::atoi(argv[2]), std::atoi(argv[3]),
                                      unsigned(std::atoi(argv[4])), unsigned(std::atoi(argv[5])), 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask,
                                      &attributes);
  const auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
  if (mode != "plain") {
    // XdndAware with version 5 is what lets a drag source treat the window as a drop target. In
    // plain mode the property is never set.
    const long version = 5;
    XChangeProperty(display, window, atom("XdndAware"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
  }
  XMapRaised(display, window);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify) break;
  }
  XSync(display, False);
  say("READY");

  const Atom copy = atom("XdndActionCopy");
  const Atom uriList = atom("text/uri-list");
  // The property on this window that the dropped data is converted into.
  const Atom landing = atom("HALVIO_TEST_DROP");
  // The last position received, reported with the drop. It stays -1 if no XdndPosition came.
  int dropX = -1, dropY = -1;
  Window source = None;
  for (;;) {
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {0, POLLIN, 0}};
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ButtonPress || event.type == ButtonRelease) {
        say("BUTTON " + nlohmann::json{{"Down", event.type == ButtonPress}, {"Button", event.xbutton.button}}.dump());
      } else if (event.type == ClientMessage) {
        const auto& message = event.xclient;
        const std::string type = atomName(display, message.message_type);
        // Every drag message carries the source window in l[0]. The last one received is where
        // replies go.
        source = Window(message.data.l[0]);
        if (type == "XdndEnter") {
          nlohmann::json types = nlohmann::json::array();
          // XdndEnter lists up to three types in l[2] to l[4], and empty slots hold 0. The
          // protocol version sits in the top byte of l[1].
          for (int i = 2; i < 5; ++i)
            if (message.data.l[i] != 0) types.push_back(atomName(display, Atom(message.data.l[i])));
          say("ENTER " + nlohmann::json{{"Types", types}, {"Version", message.data.l[1] >> 24}}.dump());
        } else if (type == "XdndPosition") {
          // The position is packed as x in the high 16 bits and y in the low 16 bits: 0x00640032
          // gives X 100, Y 50.
          dropX = int((message.data.l[2] >> 16) & 0xFFFF);
          dropY = int(message.data.l[2] & 0xFFFF);
          say("POSITION " + nlohmann::json{{"X", dropX}, {"Y", dropY}, {"Action", atomName(display, Atom(message.data.l[4]))}}.dump());
          // accept answers "will take it" (l[1]=1) with the copy action. refuse answers 0 with no
          // action. silent sends nothing back.
          if (mode == "accept") reply(display, source, atom("XdndStatus"), long(window), 1, 0, 0, long(copy));
          if (mode == "refuse") reply(display, source, atom("XdndStatus"), long(window), 0, 0, 0, None);
        } else if (type == "XdndLeave") {
          say("LEAVE");
        } else if (type == "XdndDrop") {
          // Asks the selection owner to convert the drag selection to a URI list into the landing
          // property, using the time from the drop. The answer comes back as the SelectionNotify
          // handled below.
          XConvertSelection(display, atom("XdndSelection"), uriList, landing, window, Time(message.data.l[2]));
          XFlush(display);
        }
      } else if (event.type == SelectionNotify && event.xselection.requestor == window) {
        std::string uris;
        // A property of None means the conversion failed, so Uris stays empty.
        if (event.xselection.property != None) {
          Atom type = None;
          int format = 0;
          unsigned long count = 0, after = 0;
          unsigned char* data = nullptr;
          // The length is in 32-bit units, so up to 4 MiB is read. The True argument deletes the
          // property once it has been read.
          XGetWindowProperty(display, window, landing, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                             &after, &data);
          if (data != nullptr) {
            uris.assign(reinterpret_cast<const char*>(data), count);
            XFree(data);
          }
        }
        say("DROP " + nlohmann::json{{"Uris", uris}, {"X", dropX}, {"Y", dropY}}.dump());
        // Reports success with the copy action only when data arrived. Otherwise it sends 0 and
        // None.
        reply(display, source, atom("XdndFinished"), long(window), uris.empty() ? 0 : 1, uris.empty() ? None : long(copy),
              0, 0);
      }
    }
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents == 0) continue;
    char chunk[256];
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    // Any other stdin text is ignored. Either end of input or "quit" anywhere in the chunk closes
    // the target.
    if (n <= 0 || std::string(chunk, std::size_t(n)).find("quit") != std::string::npos) break;
  }
  XCloseDisplay(display);
  return 0;
}
