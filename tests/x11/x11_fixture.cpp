/*
 * Opens the test's own connection to its Xvfb and uses it to set up scenes and read back server
 * state: painting the root, drawing rectangles, adding and removing RandR monitors, moving the
 * pointer, rebinding keys, and counting held buttons and keys. Each call that changes the server
 * ends with XSync, so the change has been applied before the test looks for its effect. stopServer
 * drops the connection before crashing the server, and the destructor skips a connection that is
 * already gone. startClient and nextReport drive the client process through the lines it prints.
 */
#include "x11/x11_fixture.h"

#include <X11/XKBlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <cstdio>
#include <stdexcept>

namespace hv::test {

TestDisplay::TestDisplay(int width, int height, int depth, const std::vector<std::string>& options)
    : server(width, height, depth, options) {
  display = XOpenDisplay(server.display().c_str());
  if (display == nullptr) throw std::runtime_error("cannot open " + server.display());
  // The server's own auto-repeat would add releases and presses to a key the
  // test holds longer than its delay (660 ms), which a busy machine does; a
  // minute is longer than any test holds a key.
  if (!XkbSetAutoRepeatRate(display, XkbUseCoreKbd, 60000, 60000))
    throw std::runtime_error("cannot set the auto-repeat delay of " + server.display());
  // Flushes and waits, so the long repeat delay is in force before any test presses a key.
  XSync(display, False);
}

TestDisplay::~TestDisplay() {
  if (display != nullptr) XCloseDisplay(display);
}

void TestDisplay::stopServer() {
  if (display != nullptr) XCloseDisplay(display);
  // Cleared so the destructor does not close the same connection a second time.
  display = nullptr;
  server.crash();
}

namespace {

// Turns 0xRRGGBB into a pixel of the default colormap. Multiplying by 257 widens each 8-bit
// channel to 16 bits, so 0xC0 (192) becomes 0xC0C0 (49344).
unsigned long pixelOf(Display* display, unsigned long colour) {
  XColor exact{};
  exact.red = static_cast<unsigned short>(((colour >> 16) & 0xFF) * 257);
  exact.green = static_cast<unsigned short>(((colour >> 8) & 0xFF) * 257);
  exact.blue = static_cast<unsigned short>((colour & 0xFF) * 257);
  exact.flags = DoRed | DoGreen | DoBlue;
  XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &exact);
  return exact.pixel;
}

}  // namespace

void TestDisplay::paintRoot(unsigned long colour) {
  XSetWindowBackground(display, DefaultRootWindow(display), pixelOf(display, colour));
  XClearWindow(display, DefaultRootWindow(display));
  XSync(display, False);
}

void TestDisplay::fillRect(const platform::Rect& rect, unsigned long colour) {
  // A new GC for each call, freed before returning, so nothing carries over between drawings.
  GC gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
  XSetForeground(display, gc, pixelOf(display, colour));
  XFillRectangle(display, DefaultRootWindow(display), gc, rect.left, rect.top, unsigned(rect.width()),
                 unsigned(rect.height()));
  XFreeGC(display, gc);
  XSync(display, False);
}

void TestDisplay::defineMonitor(const std::string& name, const platform::Rect& rect, bool primary) {
  // Allocated with no outputs, so the monitor is not tied to any output.
  XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
  monitor->name = XInternAtom(display, name.c_str(), False);
  monitor->x = rect.left;
  monitor->y = rect.top;
  monitor->width = int(rect.width());
  monitor->height = int(rect.height());
  // The physical size in millimetres is a quarter of the pixel size, so a 920-pixel-wide monitor
  // reports 230.
  monitor->mwidth = int(rect.width()) / 4;
  monitor->mheight = int(rect.height()) / 4;
  monitor->primary = primary;
  XRRSetMonitor(display, DefaultRootWindow(display), monitor);
  XRRFreeMonitors(monitor);
  XSync(display, False);
}

void TestDisplay::deleteMonitor(const std::string& name) {
  XRRDeleteMonitor(display, DefaultRootWindow(display), XInternAtom(display, name.c_str(), False));
  XSync(display, False);
}

void TestDisplay::warpPointer(int x, int y) {
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
  XSync(display, False);
}

bool TestDisplay::keymapHas(KeySym keysym) {
  int minCode, maxCode, per;
  XDisplayKeycodes(display, &minCode, &maxCode);
  // The map holds (maxCode - minCode + 1) rows with per keysyms each, and the loop scans every
  // slot of it.
  KeySym* map = XGetKeyboardMapping(display, KeyCode(minCode), maxCode - minCode + 1, &per);
  bool found = false;
  for (int i = 0; i < (maxCode - minCode + 1) * per; ++i) found = found || map[i] == keysym;
  XFree(map);
  return found;
}

void TestDisplay::useTurkishKeys() {
  // Key codes of a pc105 keyboard under evdev, as Xvfb numbers them.
  const struct {
    int code;
    KeySym lower, upper;
  } keys[] = {{31, XK_idotless, XK_I},     {34, XK_gbreve, XK_Gbreve},        {35, XK_udiaeresis, XK_Udiaeresis},
              {47, XK_scedilla, XK_Scedilla}, {48, XK_i, XK_Iabovedot},     {59, XK_odiaeresis, XK_Odiaeresis},
              {60, XK_ccedilla, XK_Ccedilla}, {61, XK_period, XK_colon},    {49, XK_quotedbl, XK_eacute},
              {51, XK_comma, XK_semicolon},   {20, XK_asterisk, XK_question}};
  for (const auto& key : keys) {
    KeySym symbols[2] = {key.lower, key.upper};
    // Two keysyms for a single keycode: the unshifted one first, then the shifted one.
    XChangeKeyboardMapping(display, key.code, 2, symbols, 1);
  }
  XSync(display, False);
}

unsigned TestDisplay::pointerButtons() {
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
  // Only the five button bits are kept, so held modifiers such as Shift do not count.
  return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

int TestDisplay::keysDown() {
  char keys[32];
  XQueryKeymap(display, keys);
  int down = 0;
  // The 32 bytes hold 256 bits, one per keycode, so the popcounts add up to the number of keys
  // held down.
  for (const char byte : keys) down += __builtin_popcount(static_cast<unsigned char>(byte));
  return down;
}

std::string hexColour(unsigned long colour) {
  char text[8];
  // Masking to 24 bits keeps the text at six digits plus the terminator, so 0xC05010 becomes
  // "C05010".
  std::snprintf(text, sizeof text, "%06lX", colour & 0xFFFFFF);
  return text;
}

std::unique_ptr<ChildProcess> startClient(const TestDisplay& display, int x, int y, int width, int height,
                                          unsigned long colour) {
  auto client = std::make_unique<ChildProcess>(
      "halvio-x11-client", std::vector<std::string>{display.name(), std::to_string(x), std::to_string(y),
                                                    std::to_string(width), std::to_string(height), hexColour(colour)});
  // Blocks until the client reports READY, so its window exists before the test goes on.
  client->expect("READY");
  return client;
}

nlohmann::json nextReport(ChildProcess& client, const std::string& prefix, std::chrono::milliseconds timeout) {
  return nlohmann::json::parse(client.expect(prefix, timeout));
}

}  // namespace hv::test
