#pragma once
// The main window under test with a fake core: its own per-user folders, the
// account timer stopped (the tests tick), and helpers that read what the
// window shows.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_core.h"
#include "main_window/main_window.h"
#include "ui/ui.h"
#include "ui/visual_tree.h"

namespace accounttest {

// {"profile":{...},"notifications":[...],"support":[...]} of a test account.
nlohmann::json profileReply(bool blocked = false, nlohmann::json support = nlohmann::json::array(),
                            nlohmann::json notifications = nlohmann::json::array());

using uitest::descendants;
// The texts of the TextBlocks below `element`, in tree order.
std::vector<std::u16string> textsIn(ui::DependencyObject const& element);
bool hasText(ui::DependencyObject const& element, std::u16string_view text);
// The first Button below `element` whose content is that text.
ui::Button buttonIn(ui::DependencyObject const& element, std::u16string_view content);
// The TextBoxes below `element`, in tree order.
std::vector<ui::TextBox> textBoxesIn(ui::DependencyObject const& element);
// Closes the window as the user would, joins the jobs and destroys it.
void closeMain(std::unique_ptr<nativeui::Main>& main);
// The ContentDialog open in the window, or null.
ui::ContentDialog openDialog(ui::Window const& window);
// The colour of a solid brush.
ui::Color colourOf(ui::Brush const& brush);

class AccountWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Builds the window; outside test mode waits for the first refresh.
  nativeui::Main& open(bool testMode = false);
  // One tick of the account timer, waited for.
  void tick();
  // Waits for the condition on the UI loop.
  bool waitFor(std::function<bool()> const& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The lines of the window's log panel, newest first.
  std::vector<std::u16string> logLines();
  // Makes the window's root `width` wide.
  void rootWidth(double width);
  // Closes the open dialog through its button with that text.
  void answerDialog(std::u16string_view button);

  FakeCore* core = nullptr;
  std::unique_ptr<nativeui::Main> main;
};

}  // namespace accounttest
