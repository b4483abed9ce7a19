/*
 * Provides the fixture for the main-window tests. It loads a core library, either the stub core or
 * the real one, and drives the stub through its exported mwstub_ functions. It finds dialogs,
 * buttons, log lines and history cards by walking the visual tree, and it opens and closes the
 * window in the order the program's shutdown needs. SetUpTestSuite must run before any Stub call,
 * since each call looks its function up in the loaded core. While the stub is in use, SetUp resets
 * it and TearDown closes the window and removes the settings folder. A pthread_create wrapper lets
 * a test make new threads fail.
 */
#include "main_window_fixture.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

#include <fstream>
#include <functional>
#include <iterator>

#include <QWidget>

#include "shell/core_library.h"
#include "shell/jobs.h"
#include "shell/settings_files.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "ui/detail/element.h"
#include "ui/ui_test_support.h"

namespace {

// Checked on every thread start; withoutNewThreads sets it only for the length of one call.
std::atomic<bool> refuseThreads{false};

}  // namespace

// Every thread of the test process starts here (this definition comes before
// the C library's), so a test can make starting one fail as it fails when the
// system has no thread left.
extern "C" int pthread_create(pthread_t* thread, pthread_attr_t const* attributes, void* (*start)(void*),
                              void* argument) {
  using Create = int (*)(pthread_t*, pthread_attr_t const*, void* (*)(void*), void*);
  // RTLD_NEXT skips this definition and finds the C library's function; the static local does that
  // lookup once.
  static Create const create = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  // EAGAIN is the error pthread_create reports when no thread can be made, and in that case
  // nothing is started.
  if (refuseThreads.load()) return EAGAIN;
  return create(thread, attributes, start, argument);
}

namespace mwtest {

namespace {

// Looked up on every call in whichever core is loaded; throws a message naming the function when
// that core does not export it.
template <class F>
F* stubFunction(char const* name) {
  void* found = ::dlsym(coreLibrary->module, name);
  if (!found) throw std::runtime_error(std::string("stub core without ") + name);
  return reinterpret_cast<F*>(found);
}

// Visits a node before its children, depth first, over the whole subtree.
void walk(ui::DependencyObject const& d, std::function<void(ui::DependencyObject const&)> const& visit) {
  visit(d);
  for (int i = 0; i < ui::VisualTreeHelper::GetChildrenCount(d); ++i) walk(ui::VisualTreeHelper::GetChild(d, i), visit);
}

}  // namespace

void Stub::reset() { stubFunction<void()>("mwstub_reset")(); }
void Stub::reply(char const* kind, std::string const& reply) {
  stubFunction<void(char const*, char const*)>("mwstub_reply")(kind, reply.c_str());
}
void Stub::replyOnce(char const* kind, std::string const& reply) {
  stubFunction<void(char const*, char const*)>("mwstub_reply_once")(kind, reply.c_str());
}
void Stub::hold(char const* kind, bool held) { stubFunction<void(char const*, int)>("mwstub_hold")(kind, held); }
bool Stub::waitHeld(char const* kind, int count) {
  return stubFunction<int(char const*, int)>("mwstub_wait_held")(kind, count) != 0;
}
// One export serves both outcomes: failure text with no welcome here, or empty text with the
// welcome JSON in connectWelcomes.
void Stub::connectFails(std::string const& text) {
  stubFunction<void(char const*, char const*)>("mwstub_connect")(text.c_str(), nullptr);
}
void Stub::connectWelcomes(nlohmann::json const& welcome) {
  stubFunction<void(char const*, char const*)>("mwstub_connect")("", welcome.dump().c_str());
}
// The stub returns its log as JSON text; parsing throws if that text is not valid JSON.
nlohmann::json Stub::log() { return nlohmann::json::parse(stubFunction<char const*()>("mwstub_log")()); }
// Keeps the log entries whose Request is an object with this Kind; entries without an object
// Request are skipped.
std::vector<nlohmann::json> Stub::requests(std::string const& kind) {
  std::vector<nlohmann::json> found;
  for (auto const& call : log()) {
    auto const request = call.value("Request", nlohmann::json());
    if (request.is_object() && request.value("Kind", "") == kind) found.push_back(call);
  }
  return found;
}
void Stub::hostEvent(nlohmann::json const& event) {
  stubFunction<void(char const*)>("mwstub_host_event")(event.dump().c_str());
}

// The flag is cleared on both the normal and the throwing path, so a failing call never leaves
// later threads refused.
void withoutNewThreads(std::function<void()> const& call) {
  refuseThreads = true;
  try {
    call();
  } catch (...) {
    refuseThreads = false;
    throw;
  }
  refuseThreads = false;
}

// Returns the first visible element widget under the window whose owner is a ContentDialog, or
// null when no dialog shows.
ui::ContentDialog openDialog(ui::Window const& window) {
  for (QWidget* child : uitest::topWidget(window)->findChildren<QWidget*>()) {
    auto* element = dynamic_cast<ui::detail::ElementWidget*>(child);
    if (element && element->owner && element->owner->typeName() == "ContentDialog" && child->isVisible())
      return ui::DependencyObject(ui::detail::take, element->owner->shared_from_this()).as<ui::ContentDialog>();
  }
  return nullptr;
}

// Gives empty text when the dialog's content is anything other than a TextBlock.
std::u16string dialogText(ui::ContentDialog const& dialog) {
  auto const text = dialog.Content().try_as<ui::TextBlock>();
  return text ? text.Text() : std::u16string();
}

// The walk does not stop at a match, so the last visible button in tree order with that content
// wins. Hidden buttons are skipped, and a null button comes back when none matches.
ui::Button dialogButton(ui::ContentDialog const& dialog, std::u16string_view text) {
  ui::Button found{nullptr};
  walk(dialog, [&](ui::DependencyObject const& d) {
    auto const button = d.try_as<ui::Button>();
    if (button && button.Visibility() == ui::Visibility::Visible &&
        ui::unbox_value_or<ui::hstring>(button.Content(), u"") == text)
      found = button;
  });
  return found;
}

// Returns early once folder is set, so the temporary folder and the stub core are created only the
// first time.
void MainWindowTest::SetUpTestSuite() {
  if (!folder.empty()) return;
  folder = hv::test::makeTempFolder("halvio-main-window");
  setSettingsFolder(folder / "Halvio");
  coreLibrary = std::make_unique<CoreLibrary>(hv::test::binaryPath("halvio-main-window-stub-core.so"));
}

// Swaps in the real core and turns stubbing off, so SetUp and TearDown stop calling the stub and
// stop removing the settings folder.
void MainWindowTest::useRealCore(std::filesystem::path const& userFolder) {
  folder = userFolder;
  stubbed = false;
  setSettingsFolder(folder / "Halvio");
  coreLibrary = std::make_unique<CoreLibrary>(hv::test::binaryPath("Halvio.Core.so"));
}

void MainWindowTest::SetUp() {
  if (stubbed) Stub::reset();
}

void MainWindowTest::TearDown() {
  close();
  if (stubbed) std::filesystem::remove_all(folder / "Halvio");
}

void MainWindowTest::open(bool testMode, bool signedIn) {
  if (stubbed) {
    // The window asks the core for the account's profile now and then.
    Stub::reply("account", signedIn ? R"({"profile":{"email":"vera@example.com","name":"Vera"}})" : "{}");
  }
  main = std::make_unique<nativeui::Main>(testMode);
  if (stubbed) main->parts().account.signedIn = signedIn;
  // Raised from the event loop, after the window's own handler.
  auto loaded = std::make_shared<bool>(false);
  main->root.Loaded([loaded](auto&&, auto&&) { *loaded = true; });
  // Open counts as done only after Loaded has fired and the account request is no longer busy.
  ASSERT_TRUE(pumpUntil([&] { return *loaded && !main->parts().account.accountBusy; }));
  uitest::drain();
}

void MainWindowTest::close() {
  if (!main) return;
  if (stubbed) {
    // Releases every request kind the stub may be holding, so the jobs waiting on those requests
    // can end and be joined.
    for (char const* kind : {"connect", "audio", "audio-options", "devices"}) Stub::hold(kind, false);
  }
  main->window.Close();
  pumpUntil([&] { return main->closing.load(); });
  // As the program's shutdown: the window goes only once every job has been
  // joined and nothing it posted is left; steps that ran in a drain may have
  // started jobs of their own, so until a drain starts none.
  for (int round = 0; round < 50; ++round) {
    // A drain can run steps that start new jobs, so joining and draining repeat, up to 50 rounds,
    // until a drain leaves no job thread.
    joinJobs();
    uitest::drain();
    if (jobThreadCount() == 0) break;
  }
  joinJobs();
  // The window is destroyed only after every job has been joined.
  main.reset();
  uitest::drain();
}

bool MainWindowTest::pumpUntil(std::function<bool()> const& done, std::chrono::seconds timeout) {
  return uitest::pumpUntil(done, timeout);
}

std::filesystem::path MainWindowTest::historyFile() const { return folder / "Halvio" / "recent-computers.json"; }
std::filesystem::path MainWindowTest::mediaFile() const { return folder / "Halvio" / "media-settings.json"; }

void MainWindowTest::writeHistoryFile(nlohmann::json const& list) const { writeSettingsFile(historyFile(), list); }

nlohmann::json MainWindowTest::readFile(std::filesystem::path const& path) const {
  std::ifstream file(path, std::ios::binary);
  // An unreadable file gives null; with exceptions turned off, text that is not valid JSON gives a
  // discarded value and no throw.
  if (!file) return nullptr;
  return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()),
                               nullptr, false);
}

std::vector<std::u16string> MainWindowTest::logLines() const {
  std::vector<std::u16string> lines;
  walk(main->parts().connection.Logs, [&](ui::DependencyObject const& d) {
    if (auto const text = d.try_as<ui::TextBlock>()) lines.push_back(text.Text());
  });
  return lines;
}

std::vector<std::pair<std::u16string, std::u16string>> MainWindowTest::cards() const {
  std::vector<std::pair<std::u16string, std::u16string>> found;
  for (auto const& item : main->parts().recent.History.Items()) {
    std::vector<std::u16string> texts;
    walk(item.as<ui::DependencyObject>(), [&](ui::DependencyObject const& d) {
      if (auto const text = d.try_as<ui::TextBlock>()) texts.push_back(text.Text());
    });
    // Each card gives its first two texts in tree order, with an empty string for any that is
    // absent.
    found.emplace_back(texts.size() > 0 ? texts[0] : u"", texts.size() > 1 ? texts[1] : u"");
  }
  return found;
}

ui::Border MainWindowTest::card(size_t index) const {
  return main->parts().recent.History.Items().GetAt(static_cast<uint32_t>(index)).as<ui::Border>();
}

// The colour comes from the last ellipse in the card, or a default-built colour when the card has
// none; the fill is taken as a solid brush.
ui::Color MainWindowTest::dot(size_t index) const {
  ui::Color colour{};
  walk(card(index), [&](ui::DependencyObject const& d) {
    if (auto const ellipse = d.try_as<ui::Ellipse>()) colour = ellipse.Fill().as<ui::SolidColorBrush>().Color();
  });
  return colour;
}

}  // namespace mwtest
