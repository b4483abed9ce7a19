// Typing into a remote session end to end, with a keyboard layout on each
// side: this process is the viewing program on an Xvfb of its own, keys are
// pressed there through XTEST; the sharing host (the real core library in
// halvio-x11-host) shares a second Xvfb, where a key logger window reports
// what arrives. Also what the host holds and repeats when a key's code
// changes while it is down.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common.h"
#include "main_window/main_window.h"
#include "shell/core_library.h"
#include "shell/jobs.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui_test_support.h"
#include "viewer/viewer.h"
#include "viewer/viewer_connect.h"
#include "x11_session.h"

namespace {

using hv::test::ChildProcess;
using namespace std::chrono_literals;

[[maybe_unused]] bool const homeSet = [] {
  auto home = hv::test::makeTempFolder("halvio-viewer-keys-home");
  setenv("HOME", home.c_str(), 1);
  hv::test::isolateUserFolders();
  return true;
}();

void setLayout(std::string const& display, std::string const& layout) {
  std::string const command = "setxkbmap -display " + display + " " + layout;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// X key codes (evdev + 8) of the viewer's keyboard.
enum : unsigned {
  kShift = 50,
  kAltGr = 108,  // right Alt: AltGr on the Turkish layout
  k1 = 10, k2 = 11, k3 = 12, k4 = 13, k7 = 16, k8 = 17, k9 = 18, k0 = 19,
  kMinus = 20,      // US - ; Turkish *
  kEqual = 21,      // US = ; Turkish -
  kQ = 24, kE = 26,
  kI = 31,          // US i ; Turkish ı
  kBracketL = 34,   // US [ ; Turkish ğ
  kBracketR = 35,   // US ] ; Turkish ü
  kSemicolon = 47,  // US ; ; Turkish ş
  kApostrophe = 48, // US ' ; Turkish i
  kGrave = 49,      // US ` ; Turkish "
  kBackslash = 51,  // US \ ; Turkish ,
  kComma = 59,      // US , ; Turkish ö
  kPeriod = 60,     // US . ; Turkish ç
  kSlash = 61,      // US / ; Turkish .
  kLess = 94,       // the ISO key beside left Shift
};

// Keys pressed in order and let go in reverse; the keysym of the last press
// as the host's window receives it.
struct Typed {
  std::vector<unsigned> keys;
  char const* keysym;
};

struct Layouts {
  char const* viewer;
  char const* host;
  std::vector<Typed> typed;
};

// Same layout on both sides: what the person types arrives.
std::vector<Typed> const kTurkishToTurkish = {
    {{kPeriod}, "ccedilla"},        {{kShift, kPeriod}, "Ccedilla"},      {{kComma}, "odiaeresis"},
    {{kShift, kComma}, "Odiaeresis"}, {{kSemicolon}, "scedilla"},         {{kShift, kSemicolon}, "Scedilla"},
    {{kBracketL}, "gbreve"},        {{kShift, kBracketL}, "Gbreve"},      {{kBracketR}, "udiaeresis"},
    {{kShift, kBracketR}, "Udiaeresis"}, {{kApostrophe}, "i"},            {{kShift, kApostrophe}, "Iabovedot"},
    {{kI}, "idotless"},             {{kShift, kI}, "I"},                  {{kSlash}, "period"},
    {{kShift, kSlash}, "colon"},    {{kBackslash}, "comma"},              {{kShift, kBackslash}, "semicolon"},
    {{kMinus}, "asterisk"},         {{kShift, kMinus}, "question"},       {{kEqual}, "minus"},
    {{kShift, kEqual}, "underscore"}, {{kGrave}, "quotedbl"},             {{kShift, kGrave}, "eacute"},
    {{kLess}, "less"},              {{kShift, kLess}, "greater"},
    // AltGr.
    {{kAltGr, kQ}, "at"},           {{kAltGr, kE}, "EuroSign"},           {{kAltGr, k1}, "greater"},
    {{kAltGr, k2}, "sterling"},     {{kAltGr, k3}, "numbersign"},         {{kAltGr, k4}, "dollar"},
    {{kAltGr, k7}, "braceleft"},    {{kAltGr, k8}, "bracketleft"},        {{kAltGr, k9}, "bracketright"},
    {{kAltGr, k0}, "braceright"},   {{kAltGr, kMinus}, "backslash"},      {{kAltGr, kEqual}, "bar"},
    {{kAltGr, kLess}, "bar"},       {{kAltGr, kBracketR}, "asciitilde"},  {{kAltGr, kSemicolon}, "acute"},
    {{kAltGr, kApostrophe}, "apostrophe"}, {{kAltGr, kBackslash}, "grave"}, {{kAltGr, kComma}, "multiply"},
    {{kAltGr, kPeriod}, "periodcentered"},
};

std::vector<Typed> const kUsToUs = {
    {{kComma}, "comma"},       {{kShift, kComma}, "less"},   {{kPeriod}, "period"},
    {{kSlash}, "slash"},       {{kSemicolon}, "semicolon"},  {{kShift, kSemicolon}, "colon"},
    {{kBracketL}, "bracketleft"}, {{kBracketR}, "bracketright"}, {{kBackslash}, "backslash"},
    {{kApostrophe}, "apostrophe"}, {{kGrave}, "grave"},      {{kMinus}, "minus"},
    {{kEqual}, "equal"},       {{kI}, "i"},                  {{kShift, kI}, "I"},
};

// Different layouts: the host types what its own layout gives the key that
// the viewer's layout names, as Windows does with the same codes.
std::vector<Typed> const kTurkishToUs = {
    {{kComma}, "slash"},        {{kPeriod}, "backslash"},     {{kSemicolon}, "semicolon"},
    {{kBracketL}, "bracketleft"}, {{kBracketR}, "bracketright"}, {{kApostrophe}, "apostrophe"},
    {{kI}, "i"},                {{kSlash}, "period"},         {{kBackslash}, "comma"},
    {{kEqual}, "minus"},        {{kGrave}, "grave"},          {{kLess}, "less"},
};

std::vector<Typed> const kUsToTurkish = {
    {{kComma}, "comma"},          {{kPeriod}, "period"},        {{kSlash}, "odiaeresis"},
    {{kBackslash}, "ccedilla"},   {{kSemicolon}, "scedilla"},   {{kBracketL}, "gbreve"},
    {{kBracketR}, "udiaeresis"},  {{kApostrophe}, "i"},         {{kI}, "idotless"},
    {{kMinus}, "minus"},          {{kGrave}, "quotedbl"},
    // "=" is Shift+0 on the Turkish layout: the host adds the Shift for that
    // key alone, and the next key is not shifted.
    {{kEqual}, "equal"},          {{k1}, "1"},
};

// A host whose layout types the US characters with Shift and AltGr (the
// German one): each arrives with the modifiers it needs there, and none of
// them stays down for the next key.
std::vector<Typed> const kUsToGerman = {
    {{kBracketL}, "bracketleft"}, {{kBracketR}, "bracketright"}, {{kBackslash}, "backslash"},
    {{kEqual}, "equal"},          {{kSemicolon}, "semicolon"},   {{kSlash}, "slash"},
    {{kApostrophe}, "apostrophe"}, {{kMinus}, "minus"},          {{k1}, "1"},
};

// A session from this process's viewer to the sharing host, each side with
// its keyboard layout.
class TypingSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!coreLibrary) coreLibrary = std::make_unique<CoreLibrary>(hv::test::binaryPath("Halvio.Core.so"));
  }

  void start(char const* viewerLayout, char const* hostLayout) {
    hostDisplay = std::make_unique<hv::test::XvfbServer>(800, 600, 24);
    setLayout(hostDisplay->display(), hostLayout);
    setLayout(uitest::xvfbDisplay(), viewerLayout);
    logger = std::make_unique<ChildProcess>(
        "halvio-x11-client", std::vector<std::string>{hostDisplay->display(), "0", "0", "800", "600", "203040"});
    logger->expect("READY");
    logger->writeLine("focus");
    logger->expect("FOCUSED");
    // View and control.
    host = std::make_unique<ChildProcess>("halvio-x11-host", std::vector<std::string>{hostDisplay->display(), "3"});
    code = host->expect("READY ");

    keys = std::make_unique<uitest::X11Client>();
    ASSERT_TRUE(keys->ok());
    hostKeys = std::make_unique<uitest::X11Client>(hostDisplay->display());
    ASSERT_TRUE(hostKeys->ok());
    main = std::make_unique<nativeui::Main>(true);
    ASSERT_TRUE(uitest::pumpUntil([&] { return main->window.Visible(); }));
  }

  void TearDown() override {
    if (main) {
      main->window.Close();
      uitest::drain();
      joinJobs();
      uitest::drain();
      joinJobs();
      main.reset();
    }
    if (host) {
      host->writeLine("quit");
      host->expect("BYE");
      host->wait();
    }
    if (logger) {
      logger->writeLine("quit");
      logger->wait();
    }
    // The viewer's server serves every test of the process: Xvfb's own repeat.
    if (keys) {
      keys->repeats(true);
      keys->repeatRate(660, 40);
    }
  }

  // A session with control whose picture has the keyboard focus.
  nativeui::Viewer* connectWithFocus() {
    nativeui::Viewer* session = viewertest::connectThroughCore(*main, code);
    EXPECT_NE(session->connection.get(), nullptr);
    EXPECT_TRUE(uitest::pumpUntil([&] { return session->controlAllowed && session->frameWidth > 0; }, 30s));
    uitest::drain();
    QWidget* const top = uitest::topWidget(main->window);
    top->activateWindow();
    EXPECT_TRUE(uitest::pumpUntil([&] {
      session->imageHost.Focus(ui::FocusState::Programmatic);
      return QApplication::activeWindow() == top && QApplication::focusWidget() != nullptr;
    }));
    return session;
  }

  // The host window's next key report: {"Down","Keysym","Text"}; null when
  // none comes.
  nlohmann::json nextKey() {
    for (;;) {
      std::optional<std::string> line;
      if (!uitest::pumpUntil([&] { return (line = logger->readLine(5ms)).has_value(); }, 20s)) return nullptr;
      if (line->starts_with("KEY ")) return nlohmann::json::parse(line->substr(4));
    }
  }
  static nlohmann::json report(bool down, char const* keysym, char const* text) {
    return {{"Down", down}, {"Keysym", keysym}, {"Text", text}};
  }
  // The host holds no key, and nothing repeats: the next key it sees is the
  // next one typed.
  void expectAllLetGo() {
    EXPECT_EQ(hostKeys->keysDown(), 0);
    keys->key(kQ, true);
    keys->key(kQ, false);
    EXPECT_EQ(nextKey(), report(true, "q", "q"));
    EXPECT_EQ(nextKey(), report(false, "q", "q"));
  }

  // Presses the keys on the viewer's keyboard and returns the keysym of the
  // last press the host's window received.
  std::string type(Typed const& typed) {
    for (unsigned key : typed.keys) keys->key(key, true);
    for (auto key = typed.keys.rbegin(); key != typed.keys.rend(); ++key) keys->key(*key, false);
    std::string last;
    std::size_t downs = 0, ups = 0;
    // The host may press a modifier of its own around a key (Shift for "="
    // on a Turkish host): every press seen has its release before the next.
    while (downs < typed.keys.size() || ups < typed.keys.size() || downs != ups) {
      nlohmann::json const report = nextKey();
      if (report.is_null()) return "(nothing)";
      if (report.value("Down", false)) {
        ++downs;
        last = report.value("Keysym", "");
      } else {
        ++ups;
      }
    }
    return last;
  }

  std::unique_ptr<hv::test::XvfbServer> hostDisplay;
  std::unique_ptr<ChildProcess> logger;
  std::unique_ptr<ChildProcess> host;
  std::string code;
  std::unique_ptr<uitest::X11Client> keys;      // the viewer's keyboard
  std::unique_ptr<uitest::X11Client> hostKeys;  // the host's server, for its state
  std::unique_ptr<nativeui::Main> main;
};

class ViewerKeys : public TypingSession, public ::testing::WithParamInterface<Layouts> {
 protected:
  void SetUp() override { start(GetParam().viewer, GetParam().host); }
};

TEST_P(ViewerKeys, EveryKeyArrivesAsTheHostsLayoutTypesIt) {
  connectWithFocus();
  ASSERT_FALSE(HasFailure());
  for (auto const& typed : GetParam().typed) {
    std::string keyNames;
    for (unsigned key : typed.keys) keyNames += std::to_string(key) + " ";
    EXPECT_EQ(type(typed), typed.keysym) << "keys " << keyNames;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ViewerKeys,
                         ::testing::Values(Layouts{"tr", "tr", kTurkishToTurkish}, Layouts{"us", "us", kUsToUs},
                                           Layouts{"tr", "us", kTurkishToUs}, Layouts{"us", "tr", kUsToTurkish},
                                           Layouts{"us", "de", kUsToGerman}),
                         [](auto const& info) {
                           return std::string(info.param.viewer) + "_to_" + std::string(info.param.host);
                         });

// ö held while the person switches the layout from Turkish to US, where
// the key is the comma: the host lets go of the ö, and nothing repeats.
TEST_F(TypingSession, AKeyLetGoUnderAnotherLayoutIsLetGoOnTheHost) {
  start("tr", "tr");
  keys->repeats(false);  // one press and one release, however long it takes
  connectWithFocus();
  ASSERT_FALSE(HasFailure());
  keys->key(kComma, true);
  ASSERT_EQ(nextKey(), report(true, "odiaeresis", "\u00f6"));
  setLayout(uitest::xvfbDisplay(), "us");
  keys->key(kComma, false);
  EXPECT_EQ(nextKey(), report(false, "odiaeresis", "\u00f6"));
  expectAllLetGo();
}

// A tool that types a character the layout lacks (xdotool typing ı on a US
// layout) puts it on a spare key for the press and takes it off before the
// release, which then names no key at all.
TEST_F(TypingSession, AKeyMappedOnlyForItsPressIsLetGoOnTheHost) {
  start("us", "us");
  keys->repeats(false);
  connectWithFocus();
  ASSERT_FALSE(HasFailure());
  constexpr unsigned kSpare = 8;  // the lowest key code, where xdotool puts it
  keys->bindKey(kSpare, "idotless");
  keys->key(kSpare, true);
  // The viewer sends the key of I, which the US host types as i.
  ASSERT_EQ(nextKey(), report(true, "i", "i"));
  keys->bindKey(kSpare, "");
  keys->key(kSpare, false);
  EXPECT_EQ(nextKey(), report(false, "i", "i"));
  expectAllLetGo();
}

// The person's keyboard repeats ten times a second, the host's own settings
// fifty: a key held on the viewer comes to the host as often as it repeats
// on the viewer, and stops with it.
TEST_F(TypingSession, AHeldKeyRepeatsOnTheHostAsItDoesOnTheViewer) {
  start("us", "us");
  keys->repeatRate(200, 100);
  hostKeys->repeatRate(50, 20);
  nativeui::Viewer* session = connectWithFocus();
  ASSERT_FALSE(HasFailure());
  // What the viewer's page gets; Qt gives a repeat as a release and a press.
  int viewerDowns = 0;
  bool nextKeySeen = false;
  session->imageHost.KeyDown([&](auto&&, ui::KeyRoutedEventArgs const& e) {
    viewerDowns += e.NativeKeyCode() == kQ;
    nextKeySeen = nextKeySeen || e.NativeKeyCode() == kE;
  });
  keys->key(kQ, true);
  ASSERT_TRUE(uitest::pumpUntil([&] { return viewerDowns >= 6; }, 30s));
  keys->key(kQ, false);
  // Then a second key: the reports up to its press are the held one's.
  keys->key(kE, true);
  keys->key(kE, false);
  ASSERT_TRUE(uitest::pumpUntil([&] { return nextKeySeen; }));
  int hostDowns = 0;
  nlohmann::json last, key = nextKey();
  for (; !key.is_null() && key.value("Keysym", "") == "q"; key = nextKey()) {
    hostDowns += key.value("Down", false);
    last = key;
  }
  EXPECT_EQ(hostDowns, viewerDowns);
  EXPECT_EQ(last, report(false, "q", "q"));
  EXPECT_EQ(key, report(true, "e", "e"));
  EXPECT_EQ(nextKey(), report(false, "e", "e"));
  EXPECT_EQ(hostKeys->keysDown(), 0);
}

}  // namespace
