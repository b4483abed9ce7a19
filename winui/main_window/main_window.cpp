// The main window's construction, the handlers that belong to no page of
// their own, the closing sequence and destruction.
#include "main_window/main_window.h"
#include "meetings/meeting_owner.h"
#include "meetings/meeting_windows.h"

#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "common.h"
#include "main_window/media_settings.h"
#include "shell/core_library.h"
#include "shell/early_host.h"
#include "shell/jobs.h"
#include "shell/startup_timing.h"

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

// The host made early, if any. A window that fails to build before taking it
// still waits for it and closes it, so that no callback of the core reaches
// the half-built window.
class PendingHost {
 public:
  explicit PendingHost(std::future<void*> made) : made_(std::move(made)) {}
  PendingHost(PendingHost const&) = delete;
  PendingHost& operator=(PendingHost const&) = delete;
  ~PendingHost() {
    if (!made_.valid()) return;
    if (void* host = made_.get()) coreLibrary->hv_close(host);
  }
  bool made() const { return made_.valid(); }
  void* take() { return made_.get(); }

 private:
  std::future<void*> made_;
};

}  // namespace

Main::Main(bool testMode) : testMode(testMode) {
  markStartup("windowStart");
  if (!testMode) {
    try {
      auto const settings = readMediaSettings(mediaSettingsPath());
      audioOptions = {settings.microphone, settings.desktop, settings.playback};
    } catch (...) {
      audioOptions = {};
    }
  }

  window = ui::Window();
  dispatcher = window.DispatcherQueue();
  // The program makes the sharing host while the UI starts (its key pair is
  // the slowest step of the start); its callbacks need only `dispatcher`.
  std::filesystem::path const folder = defaultShareFolder();
  PendingHost earlyHost(takeEarlyHost(this));
  setupWindow(window, 1584, 992, windowTitle());
  root = loadXaml(fromUtf8(readMainXaml()));
  window.Content(root);
  initializeUpdates();

  History = findControl<ui::GridView>(root, u"History");
  HistoryEmpty = findControl<ui::TextBlock>(root, u"HistoryEmpty");
  loadHistory();
  historyTimer = dispatcher.CreateTimer();
  historyTimer.Interval(std::chrono::seconds(5));
  historyTimer.Tick([this](auto&&, auto&&) { guarded([&] { refreshHistory(); }); });
  if (!testMode) historyTimer.Start();

  Address = findControl<ui::TextBox>(root, u"Address");
  Port = findControl<ui::TextBox>(root, u"Port");
  Code = findControl<ui::TextBox>(root, u"Code");
  Target = findControl<ui::TextBox>(root, u"Target");
  State = findControl<ui::TextBlock>(root, u"State");
  NetworkInfo = findControl<ui::TextBlock>(root, u"NetworkInfo");
  FolderText = findControl<ui::TextBlock>(root, u"FolderText");
  ConnectionState = findControl<ui::TextBlock>(root, u"ConnectionState");
  Share = findControl<ui::Button>(root, u"Share");
  Copy = findControl<ui::Button>(root, u"Copy");
  Renew = findControl<ui::Button>(root, u"Renew");
  Connect = findControl<ui::Button>(root, u"Connect");
  Folder = findControl<ui::Button>(root, u"Folder");
  Logs = findControl<ui::StackPanel>(root, u"Logs");
  Connecting = findControl<ui::ProgressBar>(root, u"Connecting");

  shareFolder = folder.u16string();
  FolderText.Text(shareFolder);

  // The identity folder of a test run is redirected once by main, before
  // any thread starts.
  hostHandle = earlyHost.made() ? earlyHost.take()
                                : coreLibrary->hv_host(&Main::callback, &Main::consent, this, shareFolder.c_str());
  if (!hostHandle) throw std::runtime_error("C++ paylaşım çekirdeği başlatılamadı.");
  try {
    auto const info = callCore(*coreLibrary, hostHandle, {{"Kind", "info"}}, true, false);
    auto const local = info.is_object() ? info.find("LocalHost") : info.end();
    Address.Text(local != info.end() && local->is_string() ? fromUtf8(local->get<std::string>()) : u"127.0.0.1");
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
  auto audio = findControl<ui::Button>(root, u"Audio");
  auto copyInline = findControl<ui::Button>(root, u"CopyInline");
  auto stop = findControl<ui::Button>(root, u"Stop");
  auto home = findControl<ui::Button>(root, u"Home");
  auto cards = findControl<ui::Grid>(root, u"Cards");
  auto remoteCard = findControl<ui::Border>(root, u"RemoteCard");

  desktopSession.Click([this](auto&&, auto&&) { guarded([&] { showSession(); }); });
  audio.Click([this](auto&&, auto&&) { guarded([&] { showAudio(); }); });
  cards.SizeChanged([this, cards, remoteCard](auto&&, ui::SizeChangedEventArgs const& e) {
    guarded([&] { layoutCards(cards, remoteCard, e.NewSize().Width); });
  });
  Share.Click([this](auto&&, auto&&) { guarded([&] { toggle(false); }); });
  auto copy = [this](auto&&, auto&&) { guarded([&] { copyIdentifier(); }); };
  Copy.Click(copy);
  copyInline.Click(copy);
  Renew.Click([this](auto&&, auto&&) { renewCode(); });
  stop.Click([this](auto&&, auto&&) { guarded([&] { endSession(); }); });
  Folder.Click([this](auto&&, auto&&) { chooseFolder(); });
  Connect.Click([this](auto&&, auto&&) { guarded([&] { connectingNow(); }); });
  home.Click([this](auto&&, auto&&) {
    guarded([&] {
      navigate(u"Home");
      Target.Focus(ui::FocusState::Programmatic);
    });
  });
  Address.TextChanged([this](auto&&, auto&&) {
    if (closing.load()) return;
    guarded([&] { refreshStatus(); });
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
  refreshHistory();
  findPublicAddress();
}

void Main::onClosed() {
  if (closing.exchange(true)) return;
  if (historyTimer) historyTimer.Stop();
  for (auto& pulse : onlinePulses) guarded([&] { pulse.Stop(); });
  closeSessions();
  refusePendingApprovals();
  void* host = hostHandle;
  runJob([host] {
    try {
      callCore(*coreLibrary, host, {{"Kind", "stop"}}, true, false);
    } catch (...) {
    }
  });
}

ui::fire_and_forget Main::chooseFolder() {
  if (closing.load()) co_return;
  std::filesystem::path chosen;
  try {
    chosen = co_await pickFolder(window);
  } catch (...) {
    co_return;
  }
  if (closing.load() || chosen.empty()) co_return;
  shareFolder = chosen.u16string();
  FolderText.Text(shareFolder);
}

Main::~Main() {
  // The meetings pages are this window's: they let go of their controls and
  // browsers here, and their workers' late work is refused from now on.
  releaseMeetings();
  meetingHost.reset();
  // The core ends the host and its session before anything of the window goes.
  if (hostHandle) coreLibrary->hv_close(hostHandle);
  if (dialogWatch) ui::ContentDialog::AnyOpenChanged(dialogWatch);
}

}  // namespace nativeui
