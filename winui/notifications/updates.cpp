// The main window's update members: the bell button, the 5 s timer, and the
// check, install and lock release of the update flow, with the window's
// buttons, log, jobs and the core's update lock as its side.
#include <map>
#include <memory>

#include "account/account.h"
#include "common.h"
#include "main_window/main_window.h"
#include "notifications.h"
#include "notifications/bell.h"
#include "notifications/flyout.h"
#include "notifications/update_flow.h"
#include "notifications/update_runner.h"
#include "shell/core_library.h"
#include "shell/jobs.h"
#include "shell/user_folders.h"

namespace nativeui {
namespace {

class MainUpdateWindow : public UpdateWindow {
 public:
  explicit MainUpdateWindow(Main* main) : main_(main) {}

  bool closing() override { return main_->closing.load(); }
  bool testMode() override { return main_->testMode; }
  nlohmann::json hostCommand(nlohmann::json const& request) override {
    return callCore(*coreLibrary, main_->hostHandle, request, true, false);
  }
  bool sessionBusy() override { return main_->sessionBusy(); }
  // The flow's dot and ring follow from the members it has just set; every
  // bell draws them together with the unread notifications.
  void setBell(bool, bool) override { showBells(main_); }
  void lockControls(bool locked) override {
    if (main_->Connect) main_->Connect.IsEnabled(!locked);
    if (main_->sharingCard.Share) main_->sharingCard.Share.IsEnabled(!locked);
    if (!locked) main_->applySignInState();
    main_->syncAudioPanels(nullptr);
  }
  void log(std::u16string const& text) override { main_->log(text); }
  void showError(std::u16string const& title, std::u16string const& text) override {
    showMessage(main_->root, title, text);
  }
  void close() override {
    // Out of whatever handler runs now, as every window operation.
    main_->dispatcher.TryEnqueue([window = main_->window] { window.Close(); });
  }
  void runScript(std::string const& mode, std::function<void(nlohmann::json)> done) override {
    UpdateRun run;
    run.appFolder = exeFolder();
    run.script = run.appFolder / "Update.sh";
    if (auto const local = findLocalAppDataFolder()) run.fallbackFolder = *local / "Halvio";
    // A closing window kills a check and no longer waits for an install, so
    // the shutdown's join of the jobs is not held for minutes.
    run.closing = &main_->closing;
    auto queue = main_->dispatcher;
    // An open flyout shows the result as soon as it is there.
    done = [main = main_, done](nlohmann::json result) {
      done(std::move(result));
      if (!main->closing.load()) showUpdateCard(main);
    };
    try {
      runJob([queue, run, mode, done] {
        nlohmann::json result;
        try {
          result = runUpdateScript(mode, run);
        } catch (std::exception const& error) {
          result = {{"Error", error.what()}};
        }
        queue.TryEnqueue([done, result = std::move(result)] { done(result); });
      });
    } catch (std::exception const& error) {
      done({{"Error", error.what()}});
    }
  }

 private:
  Main* main_;
};

struct Wiring {
  std::unique_ptr<MainUpdateWindow> side;
  std::unique_ptr<UpdateFlow> flow;
};

// One flow per window, made by initializeUpdates (UI thread only).
std::map<Main const*, Wiring>& wirings() {
  static std::map<Main const*, Wiring> all;
  return all;
}

UpdateFlow& flowOf(Main* main) {
  auto& wiring = wirings()[main];
  if (!wiring.flow) {
    wiring.side = std::make_unique<MainUpdateWindow>(main);
    wiring.flow = std::make_unique<UpdateFlow>(
        main, *wiring.side,
        UpdateFields{main->updateState, main->updateChecking, main->updateLocked, main->updateMessage});
  }
  return *wiring.flow;
}

}  // namespace

void Main::initializeUpdates() {
  Notifications = findControl<ui::Button>(root, u"Notifications");
  styleNotificationButton(Notifications, this, false);
  updateTimer = dispatcher.CreateTimer();
  updateTimer.Interval(std::chrono::seconds(5));
  updateTimer.Tick([this](auto&&, auto&&) { guarded([&] { flowOf(this).tick(); }); });
  if (!testMode) {
    updateTimer.Start();
    root.Loaded([this](auto&&, auto&&) { guarded([&] { checkUpdates(false); }); });
  }
  window.Closed([this](auto&&, auto&&) {
    guarded([&] {
      if (updateTimer) updateTimer.Stop();
      if (notificationsFlyout) notificationsFlyout.Hide();
      flowOf(this).closed();
    });
  });
}

void Main::checkUpdates(bool interactive) { flowOf(this).check(interactive); }
void Main::installUpdate() { flowOf(this).install(); }
bool Main::releaseUpdateLock() { return flowOf(this).release(); }

bool Main::sessionBusy() {
  return anyMeetingInCall() || sharingCard.sharing || sharingCard.toggleBusy || audio.audioApplying || !Connecting ||
         Connecting.Visibility() == ui::Visibility::Visible || anySessionOpen(this);
}

}  // namespace nativeui
