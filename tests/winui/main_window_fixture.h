#pragma once
// The main window built as the program builds it, offscreen, over a scripted
// core (main_window_stub_core.cpp) and a private settings folder, with the
// helpers its page tests share: the stub's steering, the open dialog, the
// log lines, the recent-computer cards.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main_window/main_window.h"
#include "ui/ui.h"

namespace mwtest {

// The scripted core's steering (see main_window_stub_core.cpp).
struct Stub {
  static void reset();
  static void reply(char const* kind, std::string const& reply);
  static void replyOnce(char const* kind, std::string const& reply);
  static void hold(char const* kind, bool held);
  static bool waitHeld(char const* kind, int count = 1);
  static void connectFails(std::string const& text);
  static void connectWelcomes(nlohmann::json const& welcome);
  static nlohmann::json log();
  // The requests of the log whose "Kind" is kind, in order.
  static std::vector<nlohmann::json> requests(std::string const& kind);
  static void hostEvent(nlohmann::json const& event);
};

// Runs call while starting a thread fails as it does when the system has
// none left.
void withoutNewThreads(std::function<void()> const& call);

// The dialog open on the UI thread, or null.
ui::ContentDialog openDialog(ui::Window const& window);
// Text of the dialog's content when it is a text, else empty.
std::u16string dialogText(ui::ContentDialog const& dialog);
// The dialog's button showing text.
ui::Button dialogButton(ui::ContentDialog const& dialog, std::u16string_view text);

class MainWindowTest : public ::testing::Test {
 protected:
  // The scripted core and a private settings folder.
  static void SetUpTestSuite();
  // The real core library beside the tests, with the settings folder of the
  // per-user folder the test set up.
  static void useRealCore(std::filesystem::path const& userFolder);
  void SetUp() override;
  void TearDown() override;

  // Builds the window (signed in unless told otherwise) and runs the event
  // loop until it has loaded.
  void open(bool testMode = false, bool signedIn = true);
  // Closes the window, joins every job and destroys it.
  void close();
  bool pumpUntil(std::function<bool()> const& done, std::chrono::seconds timeout = std::chrono::seconds(60));

  std::filesystem::path historyFile() const;
  std::filesystem::path mediaFile() const;
  void writeHistoryFile(nlohmann::json const& list) const;
  nlohmann::json readFile(std::filesystem::path const& path) const;
  // Newest first.
  std::vector<std::u16string> logLines() const;
  // Each card's shown name and state line.
  std::vector<std::pair<std::u16string, std::u16string>> cards() const;
  ui::Border card(size_t index) const;
  // The colour of the card's presence dot.
  ui::Color dot(size_t index) const;

  static inline std::filesystem::path folder;
  static inline bool stubbed = true;
  std::unique_ptr<nativeui::Main> main;
};

}  // namespace mwtest
