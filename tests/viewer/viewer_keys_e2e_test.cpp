// Typing into a remote session end to end, with a keyboard layout on each
// side: this process is the viewing program on an Xvfb of its own, keys are
// pressed there through XTEST; the sharing host (the real core library in
// halvio-x11-host) shares a second Xvfb, where a key logger window reports
// what arrives.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>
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

class ViewerKeys : public ::testing::TestWithParam<Layouts> {
 protected:
  static void SetUpTestSuite() {
    if (!coreLibrary) coreLibrary = std::make_unique<CoreLibrary>(hv::test::binaryPath("Halvio.Core.so"));
  }

  void SetUp() override {
    hostDisplay = std::make_unique<hv::test::XvfbServer>(800, 600, 24);
    setLayout(hostDisplay->display(), GetParam().host);
    setLayout(uitest::xvfbDisplay(), GetParam().viewer);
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
  }

  nativeui::Viewer* connect() { return viewertest::connectThroughCore(*main, code); }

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
      std::optional<std::string> line;
      if (!uitest::pumpUntil([&] { return (line = logger->readLine(5ms)).has_value(); }, 20s)) return "(nothing)";
      if (!line->starts_with("KEY ")) continue;
      auto const report = nlohmann::json::parse(line->substr(4));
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
  std::unique_ptr<uitest::X11Client> keys;
  std::unique_ptr<nativeui::Main> main;
};

TEST_P(ViewerKeys, EveryKeyArrivesAsTheHostsLayoutTypesIt) {
  nativeui::Viewer* session = connect();
  ASSERT_NE(session->connection.get(), nullptr);
  ASSERT_TRUE(uitest::pumpUntil([&] { return session->controlAllowed && session->frameWidth > 0; }, 30s));
  uitest::drain();
  QWidget* const top = uitest::topWidget(main->window);
  top->activateWindow();
  ASSERT_TRUE(uitest::pumpUntil([&] {
    session->imageHost.Focus(ui::FocusState::Programmatic);
    return QApplication::activeWindow() == top && QApplication::focusWidget() != nullptr;
  }));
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

}  // namespace
