// Physical keys to virtual-key codes on a real X server: the key is sent with
// XTEST under a US and a Turkish-Q keymap, and the KeyDown handler must see
// the code Windows gives that key in the active layout: the key's own code,
// except for the keys right of the letters that the Turkish Q layout renames.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "x11_session.h"
#include "ui_test_support.h"

using namespace ui;

namespace {

struct Seen {
  VirtualKey key = VirtualKey::None;
  CorePhysicalKeyStatus status;
  int downs = 0;
};

class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = std::make_unique<uitest::X11Client>();
    ASSERT_TRUE(keys_->ok());
    button_.Content(box_value(u"Tuş"));
    root_.Children().Append(button_);
    button_.KeyDown([this](auto&&, KeyRoutedEventArgs const& e) {
      seen_.key = e.Key();
      seen_.status = e.KeyStatus();
      ++seen_.downs;
      e.Handled(true);
    });
    button_.KeyUp([](auto&&, KeyRoutedEventArgs const& e) { e.Handled(true); });
    window_ = uitest::showWindow(root_, 300, 200);
    ASSERT_TRUE(uitest::pumpUntil([&] { return button_.Focus(FocusState::Programmatic) && QApplication::focusWidget(); }));
  }
  void TearDown() override {
    if (window_) window_.Close();
  }

  void layout(char const* name) {
    std::string cmd = "setxkbmap -display " + uitest::xvfbDisplay() + " " + name;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Qt reloads the keymap when the server announces it.
    uitest::pumpUntil([] { return false; }, std::chrono::milliseconds(300));
  }

  void tap(unsigned keycode) {
    keys_->key(keycode, true);
    keys_->key(keycode, false);
  }

  Seen press(unsigned keycode) {
    seen_ = {};
    keys_->key(keycode, true);
    uitest::pumpUntil([&] { return seen_.downs > 0; });
    keys_->key(keycode, false);
    uitest::drain();
    return seen_;
  }

  void setNumLock(bool on) {
    if (keys_->numLock() != on) tap(77);
    uitest::pumpUntil([] { return false; }, std::chrono::milliseconds(100));
  }

  std::unique_ptr<uitest::X11Client> keys_;
  Grid root_;
  Button button_;
  Window window_{nullptr};
  Seen seen_;
};

struct KeyCase {
  unsigned keycode;
  int vk;
  unsigned scan;
  bool extended;
};

// X key codes are evdev codes + 8.
constexpr KeyCase kCommon[] = {
    {38, 'A', 0x1E, false},  {52, 'Z', 0x2C, false},   {31, 'I', 0x17, false},  {24, 'Q', 0x10, false},
    {10, '1', 0x02, false},  {19, '0', 0x0B, false},   {67, 112, 0x3B, false},  {96, 123, 0x58, false},
    {191, 124, 0x64, false}, {202, 135, 0x76, false},  {111, 38, 0x48, true},   {116, 40, 0x50, true},
    {113, 37, 0x4B, true},   {114, 39, 0x4D, true},    {110, 36, 0x47, true},   {119, 46, 0x53, true},
    {50, 16, 0x2A, false},   {62, 16, 0x36, false},    {37, 17, 0x1D, false},   {105, 17, 0x1D, true},
    {64, 18, 0x38, false},   {108, 18, 0x38, true},    {133, 91, 0x5B, true},   {36, 13, 0x1C, false},
    {104, 13, 0x1C, true},   {47, 0xBA, 0x27, false},  {48, 0xDE, 0x28, false}, {34, 0xDB, 0x1A, false},
    {106, 111, 0x35, true},  {63, 106, 0x37, false},   {82, 109, 0x4A, false},  {86, 107, 0x4E, false},
};

// The keys right of the letters that Windows names after the Turkish Q
// layout's characters when it is the active one: *, -, comma, ö, ç, period.
constexpr KeyCase kUsOnly[] = {{20, 0xBD, 0x0C, false}, {21, 0xBB, 0x0D, false}, {51, 0xDC, 0x2B, false},
                               {59, 0xBC, 0x33, false}, {60, 0xBE, 0x34, false}, {61, 0xBF, 0x35, false}};
constexpr KeyCase kTurkishQOnly[] = {{20, 0xDF, 0x0C, false}, {21, 0xBD, 0x0D, false}, {51, 0xBC, 0x2B, false},
                                     {59, 0xBF, 0x33, false}, {60, 0xDC, 0x34, false}, {61, 0xBE, 0x35, false}};

// Keypad 7, 5, 1, 0 and the decimal key, with NumLock on and off.
struct PadCase {
  unsigned keycode;
  int on, off;
};
constexpr PadCase kPad[] = {{79, 103, 36}, {84, 101, 12}, {87, 97, 35}, {90, 96, 45}, {91, 110, 46}};

TEST_F(Keys, PhysicalKeysGiveTheCodesOfTheActiveLayout) {
  for (char const* name : {"us", "tr"}) {
    SCOPED_TRACE(name);
    layout(name);
    std::vector<KeyCase> cases(std::begin(kCommon), std::end(kCommon));
    if (std::string(name) == "tr")
      cases.insert(cases.end(), std::begin(kTurkishQOnly), std::end(kTurkishQOnly));
    else
      cases.insert(cases.end(), std::begin(kUsOnly), std::end(kUsOnly));
    for (auto const& c : cases) {
      Seen s = press(c.keycode);
      EXPECT_EQ(int(s.key), c.vk) << "keycode " << c.keycode;
      EXPECT_EQ(s.status.ScanCode, c.scan) << "keycode " << c.keycode;
      EXPECT_EQ(s.status.IsExtendedKey, c.extended) << "keycode " << c.keycode;
    }
    for (bool numLock : {true, false}) {
      setNumLock(numLock);
      for (auto const& c : kPad) {
        Seen s = press(c.keycode);
        EXPECT_EQ(int(s.key), numLock ? c.on : c.off) << "keypad keycode " << c.keycode << " NumLock " << numLock;
      }
    }
    setNumLock(false);
  }
}

TEST_F(Keys, AutoRepeatIsReported) {
  layout("us");
  seen_ = {};
  bool repeat = false;
  button_.KeyDown([&](auto&&, KeyRoutedEventArgs const& e) {
    if (e.IsRepeat()) repeat = true;
  });
  keys_->key(38, true);
  // The server repeats a held key after its delay (660 ms by default).
  EXPECT_TRUE(uitest::pumpUntil([&] { return repeat; }, std::chrono::seconds(5)));
  keys_->key(38, false);
  uitest::drain();
}

}  // namespace
