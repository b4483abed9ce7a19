// The self-test runner: one coroutine on the UI thread that waits 700 ms
// after the main window's root has loaded, picks the mode from the command
// line, runs it, turns any failure into the FAIL report and cleans up.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "common.h"
#include "main_window/main_window.h"
#include "self_test/self_test.h"
#include "shell/command_line.h"
#include "shell/core_library.h"

namespace nativeui {

using namespace std::chrono_literals;

namespace {

// What the runner keeps for the whole run; the full run's loopback session,
// backdrop and directory check use the rest.
struct RunState {
  Main* main = nullptr;
  ui::DispatcherQueue ui{nullptr};
  std::filesystem::path temporaryFolder;
  bool folderCreated = false;
  ui::Window backdrop{nullptr};
  void* testHost = nullptr;
  void* hostToClose = nullptr;
  bool directoryCheck = false;
  bool passed = false;
};

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (ui::hresult_error const& e) {
    return ui::narrow(e.message());
  } catch (std::exception const& e) {
    return e.what();
  } catch (...) {
    return "Bilinmeyen hata.";
  }
}

// The full run drives the main window, a loopback session and the file
// centre; it is not part of this build yet.
ui::IAsyncAction runFull(RunState& state) {
  (void)state;
  throw std::runtime_error("Full run is not available yet; run a single-page mode");
  co_return;
}

// Closes what the run opened, in this order; after a passed full run only
// the folder, the backdrop and the main window are left.
ui::IAsyncAction cleanUp(std::shared_ptr<RunState> state) {
  if (void* host = std::exchange(state->hostToClose, nullptr)) {
    // hv_close blocks until the host's threads end; the UI stays free.
    co_await ui::resume_background();
    coreLibrary->hv_close(host);
    co_await ui::resume_foreground(state->ui);
  }
  if (state->folderCreated) removeRunFolder(state->temporaryFolder);
  if (state->backdrop) state->backdrop.Close();
  if (!state->passed) state->main->log(u"WinUI testi başarısız; cpp-winui-smoke.txt dosyasını inceleyin.");
  state->main->window.Close();
}

}  // namespace

ui::IAsyncAction runUiSmokeTest(Main* main) {
  // A window built in test mode by a harness of its own (the program was not
  // started with the switch) is driven by that harness, not by the runner.
  if (!hasSwitch("--ui-smoke-test")) co_return;
  auto state = std::make_shared<RunState>();
  state->main = main;
  state->ui = main->dispatcher;
  std::exception_ptr failure;
  try {
    prepareSelfTestFolder();
    co_await wait(main, 700ms);
    TestMode const mode = chooseTestMode(commandArguments());
    switch (mode.kind) {
      case TestModeKind::History:
        co_await runHistoryMode(main);
        co_return;
      case TestModeKind::Notifications:
        co_await runNotificationsMode(main);
        co_return;
      case TestModeKind::MeetingInvite:
        co_await runMeetingInviteMode(main);
        co_return;
      case TestModeKind::Support:
        co_await runSupportMode(main);
        co_return;
      case TestModeKind::Meeting:
        runMeetingMode(main, mode);
        co_return;
      case TestModeKind::Full:
        state->directoryCheck = mode.directoryCheck;
        co_await runFull(*state);
        break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The mode's own report stays as an earlier run left it.
    writeFailure(describe(failure));
    state->hostToClose = state->testHost;
  }
  try {
    co_await cleanUp(state);
  } catch (...) {
    // The clean-up's own failure must not keep the window open.
    if (!main->closing.load()) main->window.Close();
  }
}

}  // namespace nativeui
