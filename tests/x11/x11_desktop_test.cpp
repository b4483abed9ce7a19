// The X11 desktop in this process against an Xvfb of the test's own:
// monitors, captured pixels, the painted pointer, injected keys and pointer
// events as an X client receives them, and a server that goes away.
#include <X11/keysym.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_grabber.h"
#include "session/input_injection.h"
#include "session/monitors.h"
#include "session/picture.h"
#include "x11/x11_fixture.h"

// After the test headers: Xlib's macros would clash with them.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include "platform/x11/x11_input.h"

namespace {

using hv::platform::KeyEvent;
using hv::platform::MouseEvent;
using hv::platform::Rect;
using hv::platform::x11::Transfer;
using nlohmann::json;
using testing::ThrowsMessage;
using namespace std::chrono_literals;

constexpr unsigned long kRoot = 0x202020;
constexpr unsigned long kWindow = 0x12AB34;

// The session's mapping of a pixel to an absolute coordinate.
std::int32_t absolute(std::int64_t pixel, std::int64_t extent) { return std::int32_t(pixel * 65535 / (extent - 1)); }

class X11Desktop : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop);
    screen.paintRoot(kRoot);
  }
  void TearDown() override { hv::platform::useDesktop(nullptr); }

  std::vector<std::uint8_t> grab(const Rect& rect, bool pointer, Transfer transfer = Transfer::sharedMemory) {
    auto grabber = hv::platform::x11::openGrabber(screen.name(), transfer);
    std::vector<std::uint8_t> pixels(std::size_t(rect.width() * rect.height() * 4), 0xEE);
    grabber->grab(rect, pointer, pixels.data());
    return pixels;
  }

  // 0xRRGGBB of the pixel at (x, y) of a picture width pixels wide; the
  // fourth byte must be zero.
  static unsigned long at(const std::vector<std::uint8_t>& pixels, std::int64_t width, std::int64_t x, std::int64_t y) {
    const std::uint8_t* p = &pixels[std::size_t((y * width + x) * 4)];
    EXPECT_EQ(p[3], 0) << "fourth byte at " << x << "," << y;
    return (unsigned long)(p[2]) << 16 | (unsigned long)(p[1]) << 8 | p[0];
  }

  // The test client's window, with the keyboard's focus.
  std::unique_ptr<hv::test::ChildProcess> typingClient(int width = 400, int height = 300) {
    auto client = hv::test::startClient(screen, 0, 0, width, height, kWindow);
    client->writeLine("focus");
    client->expect("FOCUSED");
    return client;
  }
  void key(std::uint16_t code, bool up) { desktop->send(KeyEvent{code, up, false}); }
  void tap(std::uint16_t code) {
    key(code, false);
    key(code, true);
  }
  void click(int x, int y, std::uint32_t down, std::uint32_t up) {
    const std::uint32_t move = hv::platform::kMouseMove | hv::platform::kAbsolute | hv::platform::kVirtualDesk;
    desktop->send(MouseEvent{absolute(x, 1920), absolute(y, 1080), move | down, 0});
    desktop->send(MouseEvent{absolute(x, 1920), absolute(y, 1080), move | up, 0});
  }

  hv::test::TestDisplay screen;
  std::shared_ptr<hv::platform::Desktop> desktop = hv::platform::x11::openDesktop(screen.name());
};

TEST_F(X11Desktop, ReportsRandrMonitorsAndTheRootAsVirtualScreen) {
  EXPECT_EQ(desktop->virtualScreen(), (Rect{0, 0, 1920, 1080}));
  auto monitors = desktop->monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].deviceName, "screen");  // Xvfb's own, from its one output
  EXPECT_EQ(monitors[0].rect, (Rect{0, 0, 1920, 1080}));

  screen.defineMonitor("LEFT", {0, 0, 1000, 1080}, false);
  screen.defineMonitor("RIGHT", {1000, 0, 1920, 1080}, true);
  hv::platform::useDesktop(desktop);
  const auto list = hv::listMonitors();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "RIGHT");
  EXPECT_TRUE(list[0].primary);
  EXPECT_EQ(hv::findMonitor("LEFT"), (Rect{0, 0, 1000, 1080}));
  EXPECT_EQ(hv::findMonitor("RIGHT"), (Rect{1000, 0, 1920, 1080}));
  EXPECT_THAT([] { hv::findMonitor("right"); }, ThrowsMessage<std::runtime_error>("Seçili ekran artık bağlı değil."));

  // Unplugged: noticed at the next question, nothing is cached.
  screen.deleteMonitor("RIGHT");
  EXPECT_THAT([] { hv::findMonitor("RIGHT"); }, ThrowsMessage<std::runtime_error>("Seçili ekran artık bağlı değil."));
  EXPECT_EQ(hv::findMonitor(""), (Rect{0, 0, 1920, 1080}));
}

TEST_F(X11Desktop, MonitorsAskedFromManyThreadsAtOnce) {
  screen.defineMonitor("A", {0, 0, 960, 1080}, true);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        const auto monitors = desktop->monitors();
        if (monitors.size() != 2 || desktop->virtualScreen() != Rect{0, 0, 1920, 1080}) ++wrong;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

class Capture : public X11Desktop, public testing::WithParamInterface<Transfer> {};

TEST_P(Capture, HoldsTheWindowsColoursAtTheirPlaces) {
  auto client = hv::test::startClient(screen, 100, 200, 300, 150, kWindow);
  const auto whole = grab({0, 0, 1920, 1080}, false, GetParam());
  int wrong = 0;
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) {
      const bool inside = x >= 100 && x < 400 && y >= 200 && y < 350;
      wrong += at(whole, 1920, x, y) != (inside ? kWindow : kRoot);
    }
  EXPECT_EQ(wrong, 0);

  // A monitor's rectangle starts at its own origin.
  const auto part = grab({90, 190, 500, 400}, false, GetParam());
  EXPECT_EQ(at(part, 410, 9, 9), kRoot);
  EXPECT_EQ(at(part, 410, 10, 10), kWindow);
  EXPECT_EQ(at(part, 410, 309, 159), kWindow);
  EXPECT_EQ(at(part, 410, 310, 159), kRoot);

  // What lies beyond the screen is black, the rest is captured.
  client->writeLine("move 1800 1000");
  client->expect("MOVED");
  const auto edge = grab({1700, 900, 2100, 1200}, false, GetParam());
  EXPECT_EQ(at(edge, 400, 150, 150), kWindow);
  EXPECT_EQ(at(edge, 400, 219, 179), kWindow);
  EXPECT_EQ(at(edge, 400, 220, 150), 0u);
  EXPECT_EQ(at(edge, 400, 150, 180), 0u);
  EXPECT_EQ(at(edge, 400, 0, 0), kRoot);
}

TEST_P(Capture, PaintsThePointerWithItsHotSpotOnItsPosition) {
  auto client = hv::test::startClient(screen, 100, 100, 400, 300, kWindow);
  client->writeLine("cursor");  // 8 x 8, red, hot spot (3, 5)
  client->expect("CURSOR");
  screen.warpPointer(250, 260);
  const auto plain = grab({0, 0, 1920, 1080}, false, GetParam());
  const auto painted = grab({0, 0, 1920, 1080}, true, GetParam());
  for (int y = 250; y < 270; ++y)
    for (int x = 240; x < 260; ++x) {
      const bool cursor = x >= 247 && x < 255 && y >= 255 && y < 263;
      EXPECT_EQ(at(painted, 1920, x, y), cursor ? 0xFF0000 : kWindow) << x << "," << y;
      EXPECT_EQ(at(plain, 1920, x, y), kWindow) << x << "," << y;
    }

  // Relative to the rectangle, clipped by its edge.
  const auto clipped = grab({250, 200, 450, 400}, true, GetParam());
  for (int x = 0; x < 8; ++x) EXPECT_EQ(at(clipped, 200, x, 58), x < 5 ? 0xFF0000 : kWindow) << x;
  // On another monitor the pointer is not in the picture.
  const auto elsewhere = grab({600, 0, 1920, 1080}, true, GetParam());
  int red = 0;
  for (std::size_t i = 0; i < elsewhere.size(); i += 4) red += elsewhere[i + 2] == 0xFF && elsewhere[i] == 0;
  EXPECT_EQ(red, 0);
}

INSTANTIATE_TEST_SUITE_P(Transfers, Capture, testing::Values(Transfer::sharedMemory, Transfer::getImage),
                         [](const auto& info) { return info.param == Transfer::sharedMemory ? "Shm" : "GetImage"; });

TEST_F(X11Desktop, CapturesThroughTheSessionAtATargetWidth) {
  auto client = hv::test::startClient(screen, 0, 0, 960, 1080, kWindow);
  hv::platform::useDesktop(desktop);
  hv::Capturer capturer;
  hv::Picture picture;
  capturer.capture(800, false, "", picture);
  ASSERT_EQ(picture.width, 800);
  ASSERT_EQ(picture.height, 450);
  const auto* p = &picture.pixels[std::size_t((100 * 800 + 100) * 4)];
  EXPECT_EQ((unsigned long)(p[2]) << 16 | (unsigned long)(p[1]) << 8 | p[0], kWindow);
  p = &picture.pixels[std::size_t((100 * 800 + 700) * 4)];
  EXPECT_EQ((unsigned long)(p[2]) << 16 | (unsigned long)(p[1]) << 8 | p[0], kRoot);
  // The same buffer serves the next picture of the same size.
  const auto* buffer = picture.pixels.data();
  capturer.capture(800, false, "", picture);
  EXPECT_EQ(picture.pixels.data(), buffer);
}

TEST_F(X11Desktop, KeysTypeTheirCharacters) {
  auto client = typingClient();
  struct Typed {
    std::vector<std::uint16_t> keys;  // pressed in order, released in reverse
    const char* keysym;
    const char* text;
  };
  const Typed cases[] = {
      {{0x41}, "a", "a"},          {{0x10, 0x41}, "A", "A"},       {{0xA1, 0x5A}, "Z", "Z"},
      {{0x31}, "1", "1"},          {{0x0D}, "Return", "\r"},      {{0x20}, "space", " "},
      {{0xBA}, "semicolon", ";"},  {{0xBF}, "slash", "/"},         {{0xDE}, "apostrophe", "'"},
      {{0xE2}, "less", "<"},       {{0x6B}, "KP_Add", "+"},        {{0x25}, "Left", ""},
      {{0x2E}, "Delete", "\x7f"},  {{0x70}, "F1", ""},             {{0x87}, "F24", ""},
      {{0x49}, "i", "i"},
  };
  for (const auto& typed : cases) {
    for (const auto code : typed.keys) key(code, false);
    for (auto code = typed.keys.rbegin(); code != typed.keys.rend(); ++code) key(*code, true);
    // Modifiers report themselves too; the last key pressed is the one that types.
    json press;
    for (std::size_t i = 0; i < typed.keys.size(); ++i) press = hv::test::nextReport(*client, "KEY ");
    EXPECT_EQ(press, (json{{"Down", true}, {"Keysym", typed.keysym}, {"Text", typed.text}})) << typed.keysym;
    for (std::size_t i = 0; i < typed.keys.size(); ++i) EXPECT_FALSE(hv::test::nextReport(*client, "KEY ")["Down"]);
  }
  EXPECT_EQ(screen.keysDown(), 0);
}

TEST_F(X11Desktop, PunctuationCodesTypeTheTurkishLettersOnATurkishKeymap) {
  auto client = typingClient();
  screen.useTurkishKeys();
  const std::pair<std::uint16_t, const char*> cases[] = {
      {0xBA, "scedilla"}, {0xDB, "gbreve"},     {0xDD, "udiaeresis"}, {0xDE, "i"}, {0x49, "idotless"},
      {0xBF, "odiaeresis"}, {0xDC, "ccedilla"}, {0xC0, "quotedbl"},   {0xDF, "asterisk"}, {0x41, "a"},
  };
  for (const auto& [code, keysym] : cases) {
    tap(code);
    EXPECT_EQ(hv::test::nextReport(*client, "KEY ")["Keysym"], keysym) << std::hex << code;
    hv::test::nextReport(*client, "KEY ");
  }
  // Shift gives the capitals, dotted İ included.
  key(0x10, false);
  tap(0xDE);
  key(0x10, true);
  hv::test::nextReport(*client, "KEY ");
  EXPECT_EQ(hv::test::nextReport(*client, "KEY ")["Keysym"], "Iabovedot");
}

TEST_F(X11Desktop, ALayoutChangedBetweenTwoPressesTypesTheNewLayoutsCharacters) {
  auto client = typingClient();
  // The keysym a tap of the code types: the last key to go down, the
  // modifiers added for it going down first; read until all are up again.
  const auto typed = [&](std::uint16_t code) {
    tap(code);
    std::string keysym;
    int downs = 0, ups = 0;
    do {
      const json report = hv::test::nextReport(*client, "KEY ");
      if (report["Down"].get<bool>()) {
        ++downs;
        keysym = report["Keysym"].get<std::string>();
      } else {
        ++ups;
      }
    } while (downs == 0 || downs != ups);
    return keysym;
  };
  const auto setLayout = [&](const std::string& layout) {
    const std::string command = "setxkbmap -display " + screen.name() + " " + layout;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  };
  EXPECT_EQ(typed(0xDC), "backslash");
  // A new keyboard: on the German layout "\" is AltGr+ß, and the US key of
  // "\" types "#".
  setLayout("de");
  EXPECT_EQ(typed(0xDC), "backslash");
  // A changed mapping: the keys of the Turkish letters.
  screen.useTurkishKeys();
  EXPECT_EQ(typed(0xBA), "scedilla");
  setLayout("us");
  EXPECT_EQ(typed(0xBA), "semicolon");
  EXPECT_EQ(typed(0xDC), "backslash");
  EXPECT_EQ(screen.keysDown(), 0);
}

TEST_F(X11Desktop, KeysMissingFromTheKeymapAreBoundForTheirPressAndRestoredAfterwards) {
  auto client = typingClient();
  ASSERT_FALSE(screen.keymapHas(XK_F13));
  key(0x7C, false);  // F13
  EXPECT_EQ(hv::test::nextReport(*client, "KEY "), (json{{"Down", true}, {"Keysym", "F13"}, {"Text", ""}}));
  EXPECT_TRUE(screen.keymapHas(XK_F13));
  // The viewer's auto-repeat goes to the same key, still bound.
  key(0x7C, false);
  EXPECT_EQ(hv::test::nextReport(*client, "KEY "), (json{{"Down", false}, {"Keysym", "F13"}, {"Text", ""}}));
  EXPECT_EQ(hv::test::nextReport(*client, "KEY "), (json{{"Down", true}, {"Keysym", "F13"}, {"Text", ""}}));
  key(0x7C, true);
  EXPECT_EQ(hv::test::nextReport(*client, "KEY "), (json{{"Down", false}, {"Keysym", "F13"}, {"Text", ""}}));
  // Kept for a moment, so that clients read the key with the keymap it
  // went down in; gone by the next event after that.
  std::this_thread::sleep_for(1100ms);
  desktop->send(MouseEvent{0, 0, hv::platform::kMouseMove | hv::platform::kAbsolute, 0});
  EXPECT_FALSE(screen.keymapHas(XK_F13));
  // Several at once each get their own key.
  key(0x7D, false);
  key(0x7E, false);
  EXPECT_EQ(hv::test::nextReport(*client, "KEY ")["Keysym"], "F14");
  EXPECT_EQ(hv::test::nextReport(*client, "KEY ")["Keysym"], "F15");
  key(0x7D, true);
  key(0x7E, true);
  EXPECT_EQ(hv::test::nextReport(*client, "KEY "), (json{{"Down", false}, {"Keysym", "F14"}, {"Text", ""}}));
  EXPECT_EQ(hv::test::nextReport(*client, "KEY "), (json{{"Down", false}, {"Keysym", "F15"}, {"Text", ""}}));
  EXPECT_EQ(screen.keysDown(), 0);
}

TEST_F(X11Desktop, AKeyHeldAcrossALayoutChangeIsLetGoWhereItWentDown) {
  auto client = typingClient();
  screen.useTurkishKeys();
  key(0xBA, false);
  EXPECT_EQ(hv::test::nextReport(*client, "KEY ")["Keysym"], "scedilla");
  const std::string command = "setxkbmap -display " + screen.name() + " us";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // On the US layout 0xBA names the key of ";", which is not down.
  key(0xBA, true);
  EXPECT_FALSE(hv::test::nextReport(*client, "KEY ")["Down"]);
  EXPECT_EQ(screen.keysDown(), 0);
}

TEST_F(X11Desktop, AReleaseOfAKeyNotPressedHereLetsGoOfNothing) {
  auto client = typingClient();
  // Another client of XTEST holds the key of A, and the server repeats it.
  Display* other = screen.connection();
  const KeyCode a = XKeysymToKeycode(other, XK_a);
  XTestFakeKeyEvent(other, a, True, CurrentTime);
  XSync(other, False);
  EXPECT_TRUE(hv::test::nextReport(*client, "KEY ")["Down"]);
  key(0x41, true);
  // Once B is up again, the release before it has been handled.
  tap(0x42);
  for (int i = 0; i < 1000 && hv::test::nextReport(*client, "KEY ") != json{{"Down", false}, {"Keysym", "b"}, {"Text", "b"}}; ++i) {
  }
  EXPECT_EQ(screen.keysDown(), 1);
  XTestFakeKeyEvent(other, a, False, CurrentTime);
  XSync(other, False);
  EXPECT_EQ(screen.keysDown(), 0);
}

// The host's own settings repeat a held key after 10 ms, a hundred times a
// second: a key the server repeated by itself would show at once.
class HeldKeys : public X11Desktop {
 protected:
  void SetUp() override {
    X11Desktop::SetUp();
    XkbSetAutoRepeatRate(own, XkbUseCoreKbd, 10, 10);
    XSync(own, False);
    ASSERT_GE(keyboards.xtest, 0);
    ASSERT_GE(keyboards.own, 0);
  }
  // "+a" for a press of a, "-a" for its release.
  std::string next() {
    const json report = hv::test::nextReport(*client, "KEY ");
    return std::string(report["Down"].get<bool>() ? "+" : "-") + report["Keysym"].get<std::string>();
  }
  // The RepeatKeys setting of a keyboard.
  bool repeats(int device) {
    XkbDescPtr desc = XkbAllocKeyboard();
    desc->device_spec = unsigned(device);
    EXPECT_EQ(XkbGetControls(own, XkbControlsEnabledMask, desc), Success);
    const bool on = desc->ctrls != nullptr && (desc->ctrls->enabled_ctrls & XkbRepeatKeysMask) != 0;
    XkbFreeKeyboard(desc, XkbAllComponentsMask, True);
    return on;
  }

  std::unique_ptr<hv::test::ChildProcess> client = typingClient();
  Display* own = screen.connection();
  const hv::platform::x11::Keyboards keyboards = hv::platform::x11::keyboardsOf(own);
};

TEST_F(HeldKeys, RepeatAsTheViewerRepeatsThemAndModifiersNot) {
  key(0x41, false);
  EXPECT_EQ(next(), "+a");
  EXPECT_FALSE(repeats(keyboards.xtest));
  EXPECT_TRUE(repeats(keyboards.own));  // the host's own keyboard keeps its settings
  std::this_thread::sleep_for(100ms);
  // Three repeats of the viewer; Shift, a modifier, repeats on no keyboard.
  for (int i = 0; i < 3; ++i) key(0x41, false);
  key(0x10, false);
  key(0x10, false);
  key(0x10, true);
  key(0x41, true);
  std::vector<std::string> seen;
  for (int i = 0; i < 9; ++i) seen.push_back(next());
  EXPECT_EQ(seen, (std::vector<std::string>{"-a", "+a", "-a", "+a", "-a", "+a", "+Shift_L", "-Shift_L", "-a"}));
  EXPECT_EQ(screen.keysDown(), 0);
  EXPECT_TRUE(repeats(keyboards.xtest));
  // Once the desktop goes, a key that another client of XTEST holds repeats
  // again.
  desktop.reset();
  const KeyCode b = XKeysymToKeycode(own, XK_b);
  XTestFakeKeyEvent(own, b, True, CurrentTime);
  XSync(own, False);
  EXPECT_EQ(next(), "+b");
  EXPECT_EQ(next(), "-b");
  EXPECT_EQ(next(), "+b");
  XTestFakeKeyEvent(own, b, False, CurrentTime);
  XSync(own, False);
}

TEST_F(HeldKeys, RepeatNotWhenTheHostsSettingsSayNo) {
  XAutoRepeatOff(own);
  XSync(own, False);
  key(0x41, false);
  key(0x41, false);
  key(0x41, true);
  EXPECT_EQ(next(), "+a");
  EXPECT_EQ(next(), "-a");
  // And they stay off.
  EXPECT_FALSE(repeats(keyboards.xtest));
  desktop.reset();
  EXPECT_FALSE(repeats(keyboards.core));
}

TEST_F(X11Desktop, PointerEventsLandOnTheirPixelWithXButtons) {
  auto client = hv::test::startClient(screen, 0, 0, 1920, 1080, kWindow);
  const std::pair<int, int> pixels[] = {{0, 0}, {1919, 1079}, {1, 1}, {959, 540}, {1234, 567}, {1918, 1}};
  for (const auto& [x, y] : pixels) {
    click(x, y, hv::platform::kLeftDown, hv::platform::kLeftUp);
    const auto press = hv::test::nextReport(*client, "BUTTON ");
    EXPECT_EQ(press, (json{{"Button", 1}, {"Down", true}, {"RootX", x}, {"RootY", y}, {"X", x}, {"Y", y}}));
    EXPECT_FALSE(hv::test::nextReport(*client, "BUTTON ")["Down"]);
  }
  click(10, 20, hv::platform::kRightDown, hv::platform::kRightUp);
  EXPECT_EQ(hv::test::nextReport(*client, "BUTTON ")["Button"], 3);
  hv::test::nextReport(*client, "BUTTON ");
  click(10, 20, hv::platform::kMiddleDown, hv::platform::kMiddleUp);
  EXPECT_EQ(hv::test::nextReport(*client, "BUTTON ")["Button"], 2);
  hv::test::nextReport(*client, "BUTTON ");
}

TEST_F(X11Desktop, WheelNotchesBecomeClicksAndRemaindersCarryOver) {
  auto client = hv::test::startClient(screen, 0, 0, 1920, 1080, kWindow);
  const auto wheel = [&](std::int32_t delta) {
    desktop->send(MouseEvent{30000, 30000, hv::platform::kMouseMove | hv::platform::kAbsolute | hv::platform::kWheel, delta});
  };
  const auto clicks = [&](int button, int count) {
    for (int i = 0; i < count * 2; ++i) EXPECT_EQ(hv::test::nextReport(*client, "BUTTON ")["Button"], button);
  };
  wheel(240);
  clicks(4, 2);
  wheel(60);
  wheel(60);  // two halves make one notch
  clicks(4, 1);
  wheel(-120);
  clicks(5, 1);
  wheel(-90);
  wheel(30);
  wheel(-60);  // -120 in all
  clicks(5, 1);
  // Nothing else came: a final notch is the next report.
  wheel(120);
  clicks(4, 1);
}

TEST_F(X11Desktop, ReleaseLetsGoOfEveryHeldKeyAndButton) {
  auto client = typingClient(1920, 1080);
  hv::platform::useDesktop(desktop);
  hv::injectInput({{"Text", "key"}, {"Number", 0x10}, {"Flag", true}}, "");
  hv::injectInput({{"Text", "key"}, {"Number", 0x7C}, {"Flag", true}}, "");  // bound to a spare key
  hv::injectInput({{"Text", "button"}, {"Number", 1}, {"Flag", true}, {"X", 1000}, {"Y", 1000}}, "");
  hv::injectInput({{"Text", "button"}, {"Number", 2}, {"Flag", true}, {"X", 1000}, {"Y", 1000}}, "");
  hv::test::nextReport(*client, "BUTTON ");
  hv::test::nextReport(*client, "BUTTON ");
  EXPECT_EQ(screen.keysDown(), 2);
  EXPECT_EQ(screen.pointerButtons(), unsigned(Button1Mask | Button3Mask));
  hv::injectInput({{"Text", "release"}}, "");
  EXPECT_FALSE(hv::test::nextReport(*client, "BUTTON ")["Down"]);
  EXPECT_FALSE(hv::test::nextReport(*client, "BUTTON ")["Down"]);
  EXPECT_EQ(screen.keysDown(), 0);
  EXPECT_EQ(screen.pointerButtons(), 0u);
}

TEST_F(X11Desktop, AServerThatGoesAwayFailsCapturesButEndsNothing) {
  auto grabber = desktop->openGrabber();
  std::vector<std::uint8_t> pixels(64 * 64 * 4);
  grabber->grab({0, 0, 64, 64}, true, pixels.data());
  desktop->send(KeyEvent{0x41, false, false});
  screen.stopServer();
  EXPECT_THAT([&] { grabber->grab({0, 0, 64, 64}, true, pixels.data()); },
              ThrowsMessage<std::runtime_error>("Ekran görüntüsü alınamadı: X sunucusuyla bağlantı koptu."));
  EXPECT_TRUE(desktop->monitors().empty());
  EXPECT_EQ(desktop->virtualScreen(), Rect{});
  desktop->send(KeyEvent{0x41, true, false});
  desktop->send(MouseEvent{0, 0, hv::platform::kMouseMove | hv::platform::kAbsolute, 0});
  EXPECT_THROW(desktop->openGrabber(), std::runtime_error);
}

TEST(X11DesktopSizes, MonitorSizesDecideThePictureSize) {
  hv::test::TestDisplay screen(3000, 200);
  screen.paintRoot(kRoot);
  auto desktop = hv::platform::x11::openDesktop(screen.name());
  hv::platform::useDesktop(desktop);
  screen.defineMonitor("LINE", {0, 0, 3000, 1}, false);
  // A monitor larger than any screen may be described, but not captured.
  screen.defineMonitor("HUGE", {0, 0, 10000, 10001}, false);
  hv::Capturer capturer;
  hv::Picture picture;
  for (const int target : {0, -5, 3000, 4000}) {
    capturer.capture(target, false, "", picture);
    EXPECT_EQ(std::make_pair(picture.width, picture.height), std::make_pair(3000, 200)) << target;
  }
  capturer.capture(800, false, "LINE", picture);
  EXPECT_EQ(std::make_pair(picture.width, picture.height), std::make_pair(800, 1));
  EXPECT_THAT([&] { capturer.capture(0, false, "HUGE", picture); },
              ThrowsMessage<std::runtime_error>("Ekran boyutu desteklenmiyor."));
  hv::platform::useDesktop(nullptr);
}

TEST(X11DesktopDepth, SixteenBitScreensAreCapturedAsEightBitChannels) {
  hv::test::TestDisplay screen(640, 480, 16);
  screen.paintRoot(kRoot);
  auto client = hv::test::startClient(screen, 10, 20, 100, 50, 0xF80400);
  for (const auto transfer : {Transfer::sharedMemory, Transfer::getImage}) {
    auto grabber = hv::platform::x11::openGrabber(screen.name(), transfer);
    std::vector<std::uint8_t> pixels(640 * 480 * 4, 0xEE);
    grabber->grab({0, 0, 640, 480}, false, pixels.data());
    // 5-6-5 bits, each channel spread over the whole byte again: within one
    // step of the colour asked for.
    const std::uint8_t* inside = &pixels[(30 * 640 + 50) * 4];
    EXPECT_NEAR(inside[2], 0xF8, 9);
    EXPECT_NEAR(inside[1], 0x04, 5);
    EXPECT_EQ(inside[0], 0x00);
    EXPECT_EQ(inside[3], 0x00);
    const std::uint8_t* outside = &pixels[(300 * 640 + 300) * 4];
    EXPECT_NEAR(outside[2], 0x20, 9);
    EXPECT_NEAR(outside[1], 0x20, 5);
    EXPECT_NEAR(outside[0], 0x20, 9);
    EXPECT_EQ(outside[3], 0x00);
  }
}

TEST(X11DesktopOpen, ADisplayThatCannotBeOpenedGivesNoDesktop) {
  EXPECT_EQ(hv::platform::x11::openDesktop(":65000"), nullptr);
}

}  // namespace
