#pragma once
// What the main window's tests share: the window built in this process on
// Qt's offscreen platform against the real core library (or the recording
// stand-in), the local back end of the tests, and ways to reach the dialogs
// and flyouts the window opens.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common.h"
#include "main_window/main_window.h"
#include "ui/ui.h"

namespace mwtest {

enum class Core { Real, Stub };

class MainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void TearDown() override;

  // Builds the window with the core asked for and waits for its Loaded event.
  nativeui::Main& open(bool testMode = true, Core core = Core::Real);
  // As the program builds it: the host is expected from the program's own
  // thread (makeEarlyHost, called by the test) and the window is shown and
  // loaded before it exists.
  nativeui::Main& openBeforeHost(bool testMode, Core core);
  // As the program builds it when its host is made before the window (the
  // usual start): the host is made first, then the window is built. Returns
  // at once, before the window has seen its event loop.
  nativeui::Main& buildAfterHost(bool testMode, Core core);
  // Closes the window, joins the background jobs and destroys it.
  void close();
  // Binds the program to the core asked for, without a window.
  void useCore(Core core);
  // Resizes the window's client area and waits until the root has that width.
  void resize(int width, int height);

  template <class T>
  T named(char16_t const* name) const {
    return nativeui::findControl<T>(main->root, name);
  }

  // What the recording stand-in was sent since the last clear, one call a line.
  static std::string stubLog();
  static void clearStubLog();
  static size_t count(std::string const& text, std::string const& part);

  static std::filesystem::path home();

  std::unique_ptr<nativeui::Main> main;
};

// The open content dialogs of the window and what they show.
std::vector<ui::ContentDialog> openDialogs(ui::Window const& window);
std::u16string textsOf(ui::DependencyObject const& root);
ui::Button buttonLabelled(ui::DependencyObject const& root, std::u16string_view label);
std::vector<ui::CheckBox> checkBoxesOf(ui::DependencyObject const& root);

}  // namespace mwtest
