// The main window's construction, the handlers that belong to no page of
// their own, the closing sequence and destruction.
#include "main_window/main_window.h"
#include "meetings/meeting_owner.h"
#include "meetings/meeting_windows.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "common.h"
#include "shell/core_library.h"
#include "shell/jobs.h"
#include "shell/startup_timing.h"
#include "shell/user_folders.h"
#include "viewer/viewer.h"

namespace nativeui {

namespace {

std::u16string windowTitle() {
  std::u16string title = u"Halvio";
  std::ifstream file(exeFolder() / "version.json", std::ios::binary);
  if (!file) return title;
  auto const version = nlohmann::json::parse(file, nullptr, false);
  if (version.is_object()) {
    auto const display = version.find("DisplayVersion");
    if (display != version.end() && display->is_string() && !display->get<std::string>().empty())
      title += u" · " + fromUtf8(display->get<std::string>());
  }
  return title;
}

std::string readMainXaml() {
  std::ifstream file(exeFolder() / "Main.xaml", std::ios::binary);
  if (!file) throw std::runtime_error("Main.xaml pakette bulunamadı.");
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

Main::Main(bool testMode)
    : sharingCard(*this, {.open = [this] { return signedIn || this->testMode; },
                          .updateLocked = [this] { return updateLocked; },
                          .askSignIn = [this] { showAccount(false); },
                          .problem =
                              [this](std::u16string const& title, std::u16string const& text,
                                     std::u16string_view logged) { showProblem(this, title, text, logged); }}),
      recent(*this,
             [this](std::u16string const& id) {
               Target.Text(id);
               connectingNow();
             }),
      audio(*this, viewers, [this] { return updateLocked; }) {
  WindowContext::testMode = testMode;
  markStartup("windowStart");
  audio.loadChoices();

  window = ui::Window();
  dispatcher = window.DispatcherQueue();
  setupWindow(window, 1584, 992, windowTitle());
  root = loadXaml(fromUtf8(readMainXaml()));
  window.Content(root);
  initializeUpdates();

  recent.attach();

  sharingCard.attach();
  Target = findControl<ui::TextBox>(root, u"Target");
  ConnectionState = findControl<ui::TextBlock>(root, u"ConnectionState");
  Connect = findControl<ui::Button>(root, u"Connect");
  Logs = findControl<ui::StackPanel>(root, u"Logs");
  Connecting = findControl<ui::ProgressBar>(root, u"Connecting");

  // The identity folder of a test run is redirected once by main, before
  // any thread starts.
  markStartup("hostStart");
  hostHandle = coreLibrary->hv_host(&Main::callback, &Main::consent, this, sharingCard.shareFolder.c_str());
  markStartup("hostReady");
  if (!hostHandle) throw std::runtime_error("C++ paylaşım çekirdeği başlatılamadı.");
  try {
    auto const info = callCore(*coreLibrary, hostHandle, {{"Kind", "info"}}, true, false);
    auto const local = info.is_object() ? info.find("LocalHost") : info.end();
    sharingCard.Address.Text(local != info.end() && local->is_string() ? fromUtf8(local->get<std::string>()) : u"127.0.0.1");
    refreshStatus();
    responsiveShell(this);
    navigate(u"Home");
    initializeAccount(this);
    wireHandlers();
  } catch (...) {
    // No destructor runs for a window that failed to build, and the host
    // would go on calling back into it.
    closing.store(true);
    coreLibrary->hv_close(std::exchange(hostHandle, nullptr));
    throw;
  }
  log(u"Hazır. Erişim yalnızca paylaşım açıkken ve onayınızla sağlanır.");
  markStartup("windowReady");
  window.Activate();
}

void Main::wireHandlers() {
  auto desktopSession = findControl<ui::Button>(root, u"DesktopSession");
  auto audioButton = findControl<ui::Button>(root, u"Audio");
  auto home = findControl<ui::Button>(root, u"Home");
  auto cards = findControl<ui::Grid>(root, u"Cards");
  auto remoteCard = findControl<ui::Border>(root, u"RemoteCard");

  desktopSession.Click([this](auto&&, auto&&) { guarded([&] { showSession(); }); });
  audioButton.Click([this](auto&&, auto&&) { guarded([&] { showAudio(); }); });
  cards.SizeChanged([this, cards, remoteCard](auto&&, ui::SizeChangedEventArgs const& e) {
    guarded([&] { layoutCards(cards, remoteCard, e.NewSize().Width); });
  });
  sharingCard.wire();
  Connect.Click([this](auto&&, auto&&) { guarded([&] { connectingNow(); }); });
  home.Click([this](auto&&, auto&&) {
    guarded([&] {
      navigate(u"Home");
      Target.Focus(ui::FocusState::Programmatic);
    });
  });
  window.Closed([this](auto&&, auto&&) { guarded([&] { onClosed(); }); });
  root.Loaded([this](auto&&, auto&&) {
    markStartup("loaded");
    writeStartupTimes();
    guarded([&] { onLoaded(); });
  });
}

void Main::onLoaded() {
  if (closing.load()) return;
  if (testMode) {
    runUiSmokeTest(this);
    return;
  }
  recent.refresh();
  sharingCard.findPublicAddress();
}

void Main::onClosed() {
  if (closing.exchange(true)) return;
  recent.stop();
  closeSessions();
  approvals.refuseAll();
  void* host = hostHandle;
  runJob([host] {
    try {
      callCore(*coreLibrary, host, {{"Kind", "stop"}}, true, false);
    } catch (...) {
    }
  });
}

// The entry points that the concerns now serve.

void Main::loadHistory() { recent.load(); }
bool Main::saveHistory(nlohmann::json const& items) { return recent.save(items); }
void Main::recordHistory(Viewer* session) {
  nlohmann::json welcome;
  {
    std::lock_guard lock(session->stateLock);
    welcome = session->welcomeEvent;
  }
  recent.record(welcome);
}
bool Main::setHistoryAlias(std::string const& deviceId, std::u16string const& alias) {
  return recent.setAlias(deviceId, alias);
}
void Main::removeHistory(std::string const& deviceId) { recent.remove(deviceId); }
void Main::renameHistory(std::string const& deviceId) { recent.rename(deviceId); }
void Main::refreshHistory() { recent.refresh(); }
void Main::renderHistory() { recent.render(); }

void Main::showAudio() {
  if (closing) return;
  if (!signedIn && !testMode) {
    showAccount(false);
    return;
  }
  audio.show();
}
void Main::syncAudioPanels(Viewer* only) { audio.sync(only); }

Main::~Main() {
  // The meetings pages are this window's: they let go of their controls and
  // browsers here, and their workers' late work is refused from now on.
  releaseMeetings();
  meetingHost.reset();
  // The core ends the host and its session before anything of the window goes.
  if (hostHandle) coreLibrary->hv_close(hostHandle);
}

}  // namespace nativeui
