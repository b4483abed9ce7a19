/*
 * Implements the account tests' fixture: free helpers walk a window's visual tree to read
 * TextBlocks, find Buttons by text content and TextBoxes, and locate the visible ContentDialog,
 * while AccountWindowTest drives nativeui::Main against the fake core. SetUpTestSuite points HOME
 * and LOCALAPPDATA at a temporary folder, once per process. SetUp installs the fake core, scripted
 * so that every request gets an error reply containing GOOGLE_LOGIN_REQUIRED. open waits for the
 * root's Loaded event and, outside test mode, for the first account refresh and the update check
 * before stopping both timers. TearDown releases the core before closeMain shuts the window down.
 */
#include "account_fixture.h"

#include <QApplication>
#include <QWidget>
#include <cstdlib>
#include <filesystem>

#include "account/account.h"
#include "shell/jobs.h"
#include "shell/user_folders.h"
#include "support/temp_folder.h"
#include "ui/detail/element.h"
#include "ui_test_support.h"

namespace accounttest {

nlohmann::json profileReply(bool blocked, nlohmann::json support, nlohmann::json notifications) {
  return {{"profile",
           {{"name", "Ayşe Yılmaz"}, {"email", "ayse@example.com"}, {"photoURL", ""}, {"blocked", blocked}}},
          {"notifications", std::move(notifications)},
          {"support", std::move(support)}};
}

std::vector<std::u16string> textsIn(ui::DependencyObject const& element) {
  std::vector<std::u16string> out;
  for (auto const& d : descendants(element))
    if (auto text = d.try_as<ui::TextBlock>()) out.push_back(text.Text());
  return out;
}

bool hasText(ui::DependencyObject const& element, std::u16string_view text) {
  for (auto const& t : textsIn(element))
    if (t == text) return true;
  return false;
}

ui::Button buttonIn(ui::DependencyObject const& element, std::u16string_view content) {
  for (auto const& d : descendants(element)) {
    auto button = d.try_as<ui::Button>();
    if (!button) continue;
    auto const boxed = button.Content();
    // A Content that is a UIElement is rejected before unboxing, so only buttons whose content is
    // a plain string can match.
    if (boxed && boxed.try_as<ui::UIElement>() == nullptr && ui::unbox_value<ui::hstring>(boxed) == content)
      return button;
  }
  return ui::Button{nullptr};
}

std::vector<ui::TextBox> textBoxesIn(ui::DependencyObject const& element) {
  std::vector<ui::TextBox> boxes;
  for (auto const& d : descendants(element))
    if (auto box = d.try_as<ui::TextBox>()) boxes.push_back(box);
  return boxes;
}

void closeMain(std::unique_ptr<nativeui::Main>& main) {
  if (!main) return;
  // Any visible dialog is hidden first. The pump then waits until the window reports closing,
  // joinJobs waits for background jobs, and a final drain runs before main is destroyed.
  if (auto dialog = openDialog(main->window)) dialog.Hide();
  main->window.Close();
  uitest::pumpUntil([&] { return main->closing.load(); });
  joinJobs();
  uitest::drain();
  main.reset();
}

ui::ContentDialog openDialog(ui::Window const& window) {
  QWidget* top = uitest::topWidget(window);
  for (QWidget* child : top->findChildren<QWidget*>()) {
    auto* element = dynamic_cast<ui::detail::ElementWidget*>(child);
    // A child counts only if it is visible and its owning element's type name is ContentDialog.
    // The first such child in findChildren order is wrapped from the owner's shared pointer.
    if (element && element->owner && element->owner->typeName() == "ContentDialog" && child->isVisible())
      return ui::DependencyObject(ui::detail::take, element->owner->shared_from_this()).as<ui::ContentDialog>();
  }
  return ui::ContentDialog{nullptr};
}

ui::Color colourOf(ui::Brush const& brush) {
  auto solid = brush.try_as<ui::SolidColorBrush>();
  // A brush that is not a SolidColorBrush yields a default-constructed Color.
  return solid ? solid.Color() : ui::Color{};
}

void AccountWindowTest::SetUpTestSuite() {
  // The static initializer runs this block once per process, even though SetUpTestSuite runs for
  // each suite. resolveSettingsFolder is called only after the environment variables point into
  // the temporary home.
  static bool once = [] {
    auto const home = hv::test::makeTempFolder("halvio-account-home");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("LOCALAPPDATA", (home / "local").c_str(), 1);
    std::filesystem::create_directories(home / "local");
    resolveSettingsFolder();
    return true;
  }();
  (void)once;
  nativeui::setLoginPollPause(std::chrono::milliseconds(0));
}

void AccountWindowTest::SetUp() {
  core = &FakeCore::install();
  core->script([](nlohmann::json const&) { return nlohmann::json{{"Error", "x GOOGLE_LOGIN_REQUIRED y"}}; });
}

void AccountWindowTest::TearDown() {
  core->release();
  closeMain(main);
  uitest::drain();
}

nativeui::Main& AccountWindowTest::open(bool testMode) {
  main = std::make_unique<nativeui::Main>(testMode);
  auto loaded = std::make_shared<bool>(false);
  main->root.Loaded([loaded](auto&&, auto&&) { *loaded = true; });
  EXPECT_TRUE(uitest::pumpUntil([&] { return *loaded; }));
  if (!testMode) {
    // Waits until the fake core has seen an account request and that refresh has finished.
    // Stopping the timer then leaves tick() as the only source of later refreshes.
    EXPECT_TRUE(waitFor([&] { return !core->accountRequests().empty() && !main->parts().account.accountBusy; }));
    main->parts().account.accountTimer.Stop();
    // The update check that the window starts once loaded rewrites the bell
    // when it ends: it must not end in the middle of a test of the bell.
    EXPECT_TRUE(waitFor([&] { return !main->parts().notifications.updateChecking; }, std::chrono::seconds(60)));
    main->parts().notifications.updateTimer.Stop();
  }
  uitest::drain();
  return *main;
}

void AccountWindowTest::tick() {
  // Calls refreshAccount directly instead of waiting for the stopped timer, then waits until
  // accountBusy clears.
  main->refreshAccount();
  EXPECT_TRUE(waitFor([&] { return !main->parts().account.accountBusy; }));
}

bool AccountWindowTest::waitFor(std::function<bool()> const& done, std::chrono::milliseconds timeout) {
  return uitest::pumpUntil(done, timeout);
}

std::vector<std::u16string> AccountWindowTest::logLines() { return textsIn(main->parts().connection.Logs); }

void AccountWindowTest::rootWidth(double width) {
  // The window keeps a minimum size and the sidebar's fixed column would hold
  // the root wider than the narrow widths tried: the root's own width counts.
  main->window.AppWindow().Resize({std::max(static_cast<int>(width) + 40, 1200), 900});
  main->root.as<ui::Grid>().ColumnDefinitions().GetAt(0).Width(ui::GridLengthHelper::FromPixels(0));
  main->root.Width(width);
  main->root.HorizontalAlignment(ui::HorizontalAlignment::Left);
  // The pump's result is ignored, so a root that never reaches the width within 5 s does not fail
  // here.
  uitest::pumpUntil([&] { return main->root.ActualWidth() == width; }, std::chrono::seconds(5));
}

void AccountWindowTest::answerDialog(std::u16string_view text) {
  auto dialog = openDialog(main->window);
  ASSERT_TRUE(dialog);
  auto button = buttonIn(dialog, text);
  ASSERT_TRUE(button) << "no button in the dialog";
  uitest::click(main->window, button);
  uitest::drain();
}

}  // namespace accounttest
