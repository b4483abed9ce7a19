/*
 * Sets up one offscreen test world per process and builds the main window in it. SetUpTestSuite
 * ignores SIGPIPE, isolates the user folders, starts the shared cloud server and an Xvfb screen,
 * points DISPLAY, HOME and STUB_LOG at them, and loads the real and the stub core libraries once.
 * Each window build first copies one of those into the program's global coreLibrary and empties
 * the stub log. close waits for the window's closing flag, joins the jobs and destroys the window,
 * draining the event loop between steps. The remaining helpers find dialogs, texts, buttons and
 * check boxes by walking the visual tree.
 */
#include "main_window_support.h"

#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "shell/core_library.h"
#include "shell/early_host.h"
#include "shell/jobs.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui/detail/element.h"
#include "ui/detail/window_impl.h"
#include "ui/ui_test_support.h"

namespace mwtest {

namespace fs = std::filesystem;

namespace {

// Empty until the first SetUpTestSuite, so its emptiness tells whether the process-wide setup has
// run.
fs::path homeFolder;
fs::path stubLogFile;
// Loaded once and never replaced; each build copies one of the two into coreLibrary, so both stay
// loaded for the whole run.
std::unique_ptr<CoreLibrary> realCore;
std::unique_ptr<CoreLibrary> stubCore;
// The screen the core shares; the window itself stays offscreen.
std::unique_ptr<hv::test::XvfbServer> sharedScreen;

// Visits a node before its children, children in index order, so the searches below see elements
// in document order.
void walk(ui::DependencyObject const& node, std::function<void(ui::DependencyObject const&)> const& visit) {
  visit(node);
  for (int i = 0; i < ui::VisualTreeHelper::GetChildrenCount(node); ++i)
    walk(ui::VisualTreeHelper::GetChild(node, i), visit);
}

}  // namespace

void MainWindowTest::SetUpTestSuite() {
  // gtest calls this once per suite, but everything it makes lives for the process, so later
  // suites skip it.
  if (!homeFolder.empty()) return;
  // A viewer process that has ended must not end the test with it.
  ::signal(SIGPIPE, SIG_IGN);
  hv::test::isolateUserFolders();
  hv::test::CloudServer::shared();
  // DISPLAY and HOME are set before either library is loaded below.
  sharedScreen = std::make_unique<hv::test::XvfbServer>(1280, 800);
  ::setenv("DISPLAY", sharedScreen->display().c_str(), 1);
  homeFolder = hv::test::makeTempFolder("halvio-main-home");
  ::setenv("HOME", homeFolder.c_str(), 1);
  stubLogFile = homeFolder / "stub.log";
  ::setenv("STUB_LOG", stubLogFile.c_str(), 1);
  realCore = std::make_unique<CoreLibrary>();
  stubCore = std::make_unique<CoreLibrary>(fs::path(hv::test::binaryPath("halvio-stub-core.so")));
}

fs::path MainWindowTest::home() { return homeFolder; }

nativeui::Main& MainWindowTest::openBeforeHost(bool testMode, Core core) {
  expectEarlyHost();
  return open(testMode, core);
}

nativeui::Main& MainWindowTest::buildAfterHost(bool testMode, Core core) {
  // Unlike open, this does not wait for Loaded: the caller gets the window before its event loop
  // has run.
  coreLibrary = std::make_unique<CoreLibrary>(core == Core::Real ? *realCore : *stubCore);
  clearStubLog();
  expectEarlyHost();
  makeEarlyHost(*coreLibrary, !testMode);
  main = std::make_unique<nativeui::Main>(testMode);
  return *main;
}

nativeui::Main& MainWindowTest::open(bool testMode, Core core) {
  // The program's binding is one global; each window is built against the
  // library the test asks for (both stay loaded).
  coreLibrary = std::make_unique<CoreLibrary>(core == Core::Real ? *realCore : *stubCore);
  clearStubLog();
  main = std::make_unique<nativeui::Main>(testMode);
  bool loaded = false;
  main->root.Loaded([&loaded](auto&&, auto&&) { loaded = true; });
  EXPECT_TRUE(uitest::pumpUntil([&] { return loaded; }));
  uitest::drain();
  return *main;
}

void MainWindowTest::close() {
  if (!main) return;
  main->window.Close();
  // The closing flag comes first, so the jobs joined next are the ones the close started.
  EXPECT_TRUE(uitest::pumpUntil([&] { return main->closing.load(); }));
  uitest::drain();
  joinJobs();
  uitest::drain();
  main.reset();
  uitest::drain();
}

void MainWindowTest::TearDown() { close(); }

void MainWindowTest::useCore(Core core) {
  coreLibrary = std::make_unique<CoreLibrary>(core == Core::Real ? *realCore : *stubCore);
  clearStubLog();
}

void MainWindowTest::resize(int width, int height) {
  main->window.AppWindow().Resize({width, height});
  EXPECT_TRUE(uitest::pumpUntil([&] { return main->root.ActualWidth() == width; })) << main->root.ActualWidth();
  uitest::drain();
}

std::string MainWindowTest::stubLog() {
  std::ifstream file(stubLogFile);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The temporary stream truncates the file and closes at the end of the statement.
void MainWindowTest::clearStubLog() { std::ofstream(stubLogFile, std::ios::trunc); }

size_t MainWindowTest::count(std::string const& text, std::string const& part) {
  size_t n = 0;
  // Search resumes after each match, so matches never overlap: "aaaa" holds "aa" twice, not three
  // times.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::vector<ui::ContentDialog> openDialogs(ui::Window const& window) {
  std::vector<ui::ContentDialog> dialogs;
  QWidget* top = uitest::topWidget(window);
  for (QWidget* child : top->findChildren<QWidget*>()) {
    auto* element = dynamic_cast<ui::detail::ElementWidget*>(child);
    // Each Qt widget backed by a ContentDialog element counts, found among all descendants of the
    // window's top widget.
    if (element && element->owner && element->owner->typeName() == "ContentDialog")
      dialogs.push_back(
          ui::DependencyObject(ui::detail::take, element->owner->shared_from_this()).as<ui::ContentDialog>());
  }
  return dialogs;
}

std::u16string textsOf(ui::DependencyObject const& root) {
  std::u16string text;
  walk(root, [&](ui::DependencyObject const& node) {
    if (auto block = node.try_as<ui::TextBlock>()) text += std::u16string(block.Text()) + u"\n";
  });
  return text;
}

ui::Button buttonLabelled(ui::DependencyObject const& root, std::u16string_view label) {
  ui::Button found{nullptr};
  walk(root, [&](ui::DependencyObject const& node) {
    // Content that is not a string compares as empty; the !found check keeps the first button in
    // walk order.
    if (auto button = node.try_as<ui::Button>();
        button && !found && ui::unbox_value_or<ui::hstring>(button.Content(), u"") == label)
      found = button;
  });
  return found;
}

std::vector<ui::CheckBox> checkBoxesOf(ui::DependencyObject const& root) {
  std::vector<ui::CheckBox> boxes;
  walk(root, [&](ui::DependencyObject const& node) {
    if (auto box = node.try_as<ui::CheckBox>()) boxes.push_back(box);
  });
  return boxes;
}

}  // namespace mwtest
