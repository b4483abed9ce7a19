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

// Where the full run's time went: all of it, and what its own work took
// beyond the fixed waits.
void reportTiming(RunState const& state) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  auto const total = duration_cast<milliseconds>(std::chrono::steady_clock::now() - state.started);
  auto const ms = [](std::chrono::microseconds d) { return static_cast<double>(d.count()) / 1000.0; };
  std::fprintf(stderr,
               "Süre: toplam %lld ms, sabit beklemeler dışında %lld ms (bağlantı %.1f ms, ilk görüntü %.1f ms, "
               "yakalamalar %.1f ms, listeleme %.1f ms)\n",
               static_cast<long long>(total.count()), static_cast<long long>((total - state.fixedWaits).count()),
               ms(state.connect), ms(state.firstPicture), ms(state.captures), ms(state.listing));
  std::fflush(stderr);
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
  state->started = std::chrono::steady_clock::now();
  std::exception_ptr failure;
  try {
    prepareSelfTestFolder();
    co_await wait(main, 700ms);
    state->fixedWaits += 700ms;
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
        co_await runFullRun(*state);
        reportTiming(*state);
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
