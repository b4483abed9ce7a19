// An X client for the tests: one window of a known colour at a known place,
// moved and repainted on command, with a pointer of known shape, reporting
// every key and button it receives.
//
//   halvio-x11-client <display> <x> <y> <width> <height> <RRGGBB>
//   stdin:  fill <RRGGBB> | move <x> <y> | focus | cursor | quit
//   stdout: READY | FILLED | MOVED | FOCUSED | CURSOR
//           KEY {"Down","Keysym","Text"} | BUTTON {"Down","Button","X","Y","RootX","RootY"}
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "support/program_arguments.h"

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

Display* display = nullptr;

// The pixel value of 0xRRGGBB in the screen's visual, whatever its depth.
unsigned long colourOf(const std::string& hex) {
  // std::stoul reads the text as hexadecimal and the mask keeps the low 24 bits, so "ff8000" gives
  // red 0xFF, green 0x80 and blue 0x00. Text with no hex digits makes stoul throw.
  const unsigned long rgb = std::stoul(hex, nullptr, 16) & 0xFFFFFF;
  XColor colour{};
  // X colours use 16 bits per channel. Multiplying by 257 repeats the byte into both halves, so
  // 0xFF becomes 0xFFFF and 0x80 becomes 0x8080.
  colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
  colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
  colour.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
  colour.flags = DoRed | DoGreen | DoBlue;
  // XAllocColor asks the default colormap for the closest colour the screen can show and writes
  // that colour's pixel value into colour.pixel.
  XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &colour);
  return colour.pixel;
}

// XLookupString gives Latin-1.
std::string utf8OfLatin1(const char* text, int length) {
  std::string out;
  // Each byte below 0x80 is copied as it is. A higher byte becomes two UTF-8 bytes: 0xE9 (é) gives
  // 0xC3 0xA9.
  for (int i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void report(XEvent& event) {
  if (event.type == MappingNotify) {
    XRefreshKeyboardMapping(&event.xmapping);  // the tests change the keymap under us
  } else if (event.type == KeyPress || event.type == KeyRelease) {
    // XLookupString writes at most sizeof text bytes and returns how many it wrote, so only that
    // many are converted.
    char text[16] = {};
    KeySym keysym = NoSymbol;
    const int length = XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
    // XKeysymToString returns null for NoSymbol and for keysyms without a name, and those are
    // reported with an empty "Keysym".
    const char* name = XKeysymToString(keysym);
    // A press of a gives a line like KEY {"Down":true,"Keysym":"a","Text":"a"}.
    say("KEY " + nlohmann::json{{"Down", event.type == KeyPress},
                                {"Keysym", name != nullptr ? name : ""},
                                {"Text", utf8OfLatin1(text, length)}}
                     .dump());
  } else if (event.type == ButtonPress || event.type == ButtonRelease) {
    say("BUTTON " + nlohmann::json{{"Down", event.type == ButtonPress},
                                   {"Button", event.xbutton.button},
                                   {"X", event.xbutton.x},
                                   {"Y", event.xbutton.y},
                                   {"RootX", event.xbutton.x_root},
                                   {"RootY", event.xbutton.y_root}}
                        .dump());
  }
}

// An 8 x 8 pointer, solid red, with its hot spot at (3, 5).
void defineCursor(Display* display, Window window) {
  // Every bit is set, so the same bitmap serves as both shape and mask. All 64 pixels are opaque
  // and drawn in the foreground colour, which is red.
  static const char bits[8] = {char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                               char(0xFF), char(0xFF), char(0xFF), char(0xFF)};
  const Pixmap shape = XCreateBitmapFromData(display, window, bits, 8, 8);
  XColor red{}, black{};
  red.red = 0xFFFF;
  red.flags = black.flags = DoRed | DoGreen | DoBlue;
  const Cursor cursor = XCreatePixmapCursor(display, shape, shape, &red, &black, 3, 5);
  XDefineCursor(display, window, cursor);
  // The cursor is complete once created, so the bitmap is not needed after this call.
  XFreePixmap(display, shape);
}

}  // namespace

int main(int argc, char** argv) {
  const char* const usage = "usage: halvio-x11-client <display> <x> <y> <width> <height> <colour>";
  hv::test::checkArguments(argc, argv, usage, 6, 6);
  // Only the check matters here. The values are read again with atoi when the window is created.
  for (int i = 2; i <= 5; ++i) hv::test::integerArgument(argv[i], usage);
  display = XOpenDisplay(argv[1]);
  if (display == nullptr) return 1;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;  // placed exactly where asked, with or without a window manager
  // colourOf uses the shared display, so this must come after XOpenDisplay succeeds.
  attributes.background_pixel = colourOf(argv[6]);
  attributes.event_mask =
      KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask | ExposureMask;
  const Window window =
      XCreateWindow(display, DefaultRootWindow(display), std::atoi(argv[2]), std::atoi(argv[3]),
                    unsigned(std::atoi(argv[4])), unsigned(std::atoi(argv[5])), 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  // The window only reports MapNotify because StructureNotifyMask is selected. Waiting for it
  // means READY is printed only once the window is on screen, and events that arrive earlier are
  // dropped.
  XMapRaised(display, window);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify) break;
  }
  XSync(display, False);
  say("READY");

  // Holds text read from stdin that does not yet end in a newline, so a command split across two
  // reads is still seen whole.
  std::string pending;
  for (;;) {
    // Rebuilt on every pass because poll writes into revents.
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {0, POLLIN, 0}};
    // Xlib may already have read events into its own queue. Those do not make the socket readable,
    // so they are drained here before poll blocks.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      report(event);
    }
    if (::poll(fds, 2, -1) < 0) continue;
    // Only X traffic woke poll, so loop back and drain it.
    if (fds[1].revents == 0) continue;
    char chunk[256];
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    // End of input, or a read error, stops the client.
    if (n <= 0) break;
    pending.append(chunk, std::size_t(n));
    // Each complete line is handled in turn. For "move 10 20\nfo", the move runs and "fo" waits in
    // pending for the rest of its line.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.rfind("fill ", 0) == 0) {
        XSetWindowBackground(display, window, colourOf(line.substr(5)));
        XClearWindow(display, window);
        // The reply is printed only after the server has handled the request, so a test that reads
        // FILLED can sample the screen straight away.
        XSync(display, False);
        say("FILLED");
      } else if (line.rfind("move ", 0) == 0) {
        int x = 0, y = 0;
        // A number that is missing leaves its coordinate at 0.
        std::sscanf(line.c_str() + 5, "%d %d", &x, &y);
        XMoveWindow(display, window, x, y);
        XSync(display, False);
        say("MOVED");
      } else if (line == "focus") {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        say("FOCUSED");
      } else if (line == "cursor") {
        defineCursor(display, window);
        XSync(display, False);
        say("CURSOR");
      } else if (line == "quit") {
        XCloseDisplay(display);
        return 0;
      }
    }
  }
  XCloseDisplay(display);
  return 0;
}
