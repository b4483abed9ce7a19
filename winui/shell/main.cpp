// Halvio: the desktop program. Serves the firewall mode, starts the local
// cloud back end when nothing else is configured, binds the core library and
// makes the sharing host while the UI starts, so that none waits for the
// others; runs the UI until its window closes and tears down in a fixed
// order, tracing each step in "cpp-startup.txt". A core library that cannot
// be bound ends the program before its UI starts.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "common.h"
#include "meetings/meeting_windows.h"
#include "shell/app.h"
#include "shell/command_line.h"
#include "shell/core_library.h"
#include "shell/early_host.h"
#include "shell/embedded_cloud.h"
#include "shell/jobs.h"
#include "shell/startup_files.h"
#include "shell/startup_gate.h"
#include "shell/startup_timing.h"
#include "shell/user_folders.h"
#include "ui/application.h"
#include "ui/desktop_reading.h"
#include "ui/display.h"
#include "ui/display_watch.h"
#include "ui/message_box.h"
#include "ui/signal_watcher.h"

namespace {

constexpr std::string_view kFirewallSwitch = "--configure-firewall ";

// A desktop session's soft limit is often 1,024 descriptors, shared by the
// sharing host's connections, the meeting browser's pipes, the display and
// the sound: take all the system allows, as the back end does. Its child
// processes inherit it.
void raiseDescriptorLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
}

std::string joinArguments(int argc, char** argv, int first) {
  std::string text;
  for (int i = first; i < argc; ++i) {
    if (i > first) text += ' ';
    text += argv[i];
  }
  return text;
}

// The elevated run the core library starts to put the firewall rules in
// place: no window, the core's "Code" as the exit code.
int firewallMode(std::string const& commandLine) {
  void* host = coreLibrary->hv_host(nullptr, nullptr, nullptr, nativeui::exeFolder().u16string().c_str());
  struct Close {
    void* host;
    ~Close() {
      if (host) coreLibrary->hv_close(host);
    }
  } close{host};
  int const port = std::stoi(commandLine.substr(kFirewallSwitch.size()));
  nlohmann::json const reply =
      callCore(*coreLibrary, host, nlohmann::json{{"Kind", "configure"}, {"Port", port}}, true, false);
  auto const code = reply.is_object() ? reply.find("Code") : reply.end();
  return code == reply.end() ? 1 : code->get<int>();
}

// Copies one file of the user's product folder into the throw-away one,
// readable by the user only; a missing file is no error.
void copyPrivateFile(std::filesystem::path const& from, std::filesystem::path const& to) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(from, error))) return;
  if (!std::filesystem::copy_file(from, to, error)) return;
  std::filesystem::permissions(to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
}

// In test mode the core keeps its identity files in a throw-away folder. Set
// once here, before any thread: changing the environment around a call
// while other threads run would race with their reads of it. The signed-in
// account (and the key that opens it) is copied in, so the directory check
// can connect as the user while nothing of the user's folder is written.
std::optional<std::filesystem::path> redirectIdentityFolder(std::optional<std::filesystem::path> const& userFolder) {
  char const* temporary = std::getenv("TMPDIR");
  std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/Halvio-UI-Identity-" +
                        std::to_string(::getpid()) + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) return std::nullopt;  // mode 0700
  std::filesystem::path const folder(pattern);
  if (userFolder && ::mkdir((folder / "Halvio").c_str(), 0700) == 0) {
    for (char const* name : {"google-account.bin", "data-protection.key"})
      copyPrivateFile(*userFolder / "Halvio" / name, folder / "Halvio" / name);
  }
  ::setenv("LOCALAPPDATA", pattern.c_str(), 1);
  return folder;
}

// A SIGINT or SIGTERM that comes while the program starts is noted and
// handed to the UI's watcher once it is in place: the start is already under
// way on other threads, and is ended the normal way. A handler, not a blocked
// mask, so that no thread or child started meanwhile inherits a mask.
volatile sig_atomic_t g_endSignal = 0;

extern "C" void noteEndSignal(int signal) { g_endSignal = signal; }

void holdEndSignals() {
  struct sigaction action {};
  action.sa_handler = noteEndSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

// Called once the watcher has taken the signals: one noted meanwhile is
// raised again for it.
void acceptEndSignals() {
  if (int const signal = g_endSignal) {
    g_endSignal = 0;
    ::raise(signal);
  }
}

// Outside the UI (a failed start, the shutdown) the signals end the program
// as they did before the start; one noted meanwhile does so now.
void restoreEndSignals() {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  acceptEndSignals();
}

int fatalExit(FatalError const& error) {
  writeErrorFile(error.text);
  std::fprintf(stderr, "%s: %s\n", error.caption.c_str(), error.text.c_str());
  restoreEndSignals();
  ui::ShowErrorMessageBox(ui::widen(error.caption), ui::widen(error.text));
  return 1;
}

// Runs the UI and the shutdown sequence; the launch failure, if any.
// finishRun is what the caller ends after the UI; it runs here too when the
// display goes away, since the process then ends from inside the UI's loop.
std::optional<FatalError> runApplication(int& argc, char** argv, bool testMode, EmbeddedCloud& cloud,
                                         std::future<void> const& hostThread, std::function<void()> const& finishRun) {
  std::optional<FatalError> launchFailure;
  {
    ui::Application application(argc, argv);
    markStartup("applicationReady");
    {
      std::optional<ui::SignalWatcher> signalWatch;
      // The work that goes on after the UI's loop, ended in order; once.
      bool ended = false;
      auto const endWork = [&] {
        if (std::exchange(ended, true)) return;
        traceStartup("Application returned");
        joinJobs();
        traceStartup("Jobs joined");
        nativeui::releaseMeetings();
        traceStartup("Meetings released");
        mainWindow.reset();
        traceStartup("Main released");
        // The host's thread may still wait for the back end when no window
        // took its host.
        hostThread.wait();
        closeUntakenEarlyHost(*coreLibrary);
        cloud.stop();
      };
      {
        nativeui::App app;
        // The main window closes in order and the program ends with it; a
        // window that is closing already (or never came) leaves nothing to
        // wait for.
        signalWatch.emplace(std::initializer_list<int>{SIGINT, SIGTERM}, [](int) {
          if (mainWindow && !mainWindow->closing.load())
            mainWindow->window.Close();
          else
            ui::Application::Exit(0);
        });
        // Without its display the toolkit ends the process from inside the
        // loop; the windows have been closed, the rest ends here first.
        ui::DisplayWatch displayWatch([&] {
          application.ShutdownDispatcher();
          endWork();
          finishRun();
        });
        acceptEndSignals();
        application.DispatcherQueue().TryEnqueue([&app, testMode] { app.OnLaunched(testMode); });
        application.Run();
        // As the platform's own queue does when its loop ends: work posted
        // from now on (an approval request, say) is refused at once.
        application.ShutdownDispatcher();
        launchFailure = app.launchFailure;
      }
      endWork();
    }
  }
  traceStartup("Apartment released");
  return launchFailure;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::printf("kullanım: Halvio [--configure-firewall PORT | --ui-smoke-test [KİP] [--ui-smoke-output=KLASÖR]]\n"
                "Masaüstü programı: bağımsız değişken olmadan penceresini X ekranında açar; tanımadığı\n"
                "bağımsız değişkenleri yok sayar.\n"
                "KİP: --history-only, --notifications-only, --meeting-invite-only, --support-only ya da\n"
                "--meeting-only [--camera-preview] [--meeting-design-preview]; kip yoksa tam çalıştırma,\n"
                "--directory-check ile oturum açık bir hesapla cihaz kimliğinden bağlanmayı da dener.\n"
                "Raporlar ve ekran görüntüleri KLASÖR'e (yoksa açılır), verilmezse programın yanına yazılır;\n"
                "çıkış kodu her durumda 0'dır.\n");
    return 0;
  }
  raiseDescriptorLimit();
  nativeui::setCommandLine(argc, argv);
  initStartupTiming();
  markStartup("entry");
  try {
    std::string const commandLine = joinArguments(argc, argv, 1);
    if (commandLine.starts_with(kFirewallSwitch)) {
      coreLibrary = std::make_unique<CoreLibrary>();
      return firewallMode(commandLine);
    }

    try {
      ui::requireDisplay();
    } catch (ui::display_unavailable const& error) {
      // A core library that cannot be bound is reported first, display or not.
      coreLibrary = std::make_unique<CoreLibrary>();
      std::fprintf(stderr, "Halvio: X11 ekranı açılamadı (DISPLAY=%s).\n", error.DisplayName().c_str());
      if (commandLine == "--ui-smoke-test") writeSmokeFile("FAIL: X11 display unavailable");
      return 2;
    }

    resolveSettingsFolder();
    auto const userFolder = findLocalAppDataFolder();
    // Whole arguments only: a folder or word that merely contains the
    // switch must not start a test run.
    bool const testMode = nativeui::hasSwitch("--ui-smoke-test");
    std::optional<std::filesystem::path> identityFolder;
    if (testMode) identityFolder = redirectIdentityFolder(userFolder);

    // The back end, the sharing host and the UI start side by side. The
    // environment is settled before the first thread starts; the back end is
    // awaited before the core is asked anything that may read its
    // configuration.
    markStartup("backEndStart");
    EmbeddedCloud cloud = EmbeddedCloud::launch(nativeui::exeFolder(), userFolder);
    // The fonts and desktop settings the window needs are read meanwhile.
    ui::startDesktopReading();
    holdEndSignals();
    // Bound here, after the back end's fork, so that the back end starts at
    // once; a library that cannot be bound still ends the program before its
    // UI starts (the back end is ended with it).
    coreLibrary = std::make_unique<CoreLibrary>();
    markStartup("bound");
    setCoreCallGate([&cloud] {
      cloud.awaitListening();
      markStartup("backEndReady");
    });
    expectEarlyHost();
    auto const hostThread =
        std::async(std::launch::async, [testMode] { makeEarlyHost(*coreLibrary, !testMode); });

    bool finished = false;
    auto const finishRun = [&] {
      if (std::exchange(finished, true)) return;
      restoreEndSignals();
      cloud.finish();
      if (identityFolder) {
        std::error_code ignored;
        std::filesystem::remove_all(*identityFolder, ignored);
      }
    };
    auto const launchFailure = runApplication(argc, argv, testMode, cloud, hostThread, finishRun);
    finishRun();
    // A main window that could not be built is a failed start, not a normal end.
    if (launchFailure) {
      std::fprintf(stderr, "%s: %s\n", launchFailure->caption.c_str(), launchFailure->text.c_str());
      ui::ShowErrorMessageBox(ui::widen(launchFailure->caption), ui::widen(launchFailure->text));
      return 1;
    }
    return 0;
  } catch (...) {
    return fatalExit(describeCurrentException());
  }
}
