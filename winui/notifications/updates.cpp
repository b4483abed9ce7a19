// The notifications' update side: the header's bell, the 5 s timer, and the
// check, install and lock release of the update flow, with the window's
// buttons, log, jobs and the core's update lock as its side.
#include <map>
#include <memory>

#include "common.h"
#include "notifications/chime.h"
#include "notifications/notification_centre.h"
#include "notifications/update_flow.h"
#include "notifications/update_runner.h"
#include "shell/core_library.h"
#include "shell/jobs.h"
#include "shell/user_folders.h"

namespace nativeui {
namespace {

class MainUpdateWindow : public UpdateWindow {
 public:
  explicit MainUpdateWindow(NotificationCentre* centre) : centre_(centre), main_(&centre->window()) {}

  bool closing() override { return main_->closing.load(); }
  bool testMode() override { return main_->testMode; }
  nlohmann::json hostCommand(nlohmann::json const& request) override {
    return callCore(*coreLibrary, main_->hostHandle, request, true, false);
  }
  bool sessionBusy() override { return centre_->hooks().sessionBusy(); }
  // The flow's dot and ring follow from the members it has just set; every
  // bell draws them together with the unread notifications.
  void setBell(bool, bool) override { centre_->showBells(); }
  void lockControls(bool locked) override { centre_->hooks().lockControls(locked); }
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
    done = [centre = centre_, done](nlohmann::json result) {
      done(std::move(result));
      if (!centre->window().closing.load()) centre->showUpdateCard();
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
  NotificationCentre* centre_;
  WindowContext* main_;
};

struct Wiring {
  std::unique_ptr<MainUpdateWindow> side;
  std::unique_ptr<UpdateFlow> flow;
};

// One flow per window, made by initializeUpdates (UI thread only).
std::map<NotificationCentre const*, Wiring>& wirings() {
  static std::map<NotificationCentre const*, Wiring> all;
  return all;
}

// The flow names the window in the program-wide latches.
UpdateFlow& flowOf(NotificationCentre* centre) {
  auto& wiring = wirings()[centre];
  if (!wiring.flow) {
    wiring.side = std::make_unique<MainUpdateWindow>(centre);
    wiring.flow = std::make_unique<UpdateFlow>(
        &centre->window(), *wiring.side,
        UpdateFields{centre->updateState, centre->updateChecking, centre->updateLocked, centre->updateMessage});
  }
  return *wiring.flow;
}

}  // namespace

void NotificationCentre::attach() {
  auto const& root = window_.root;
  Notifications = findControl<ui::Button>(root, u"Notifications");
  styleBell(Notifications, false);
  updateTimer = window_.dispatcher.CreateTimer();
  updateTimer.Interval(std::chrono::seconds(5));
  updateTimer.Tick([this](auto&&, auto&&) { guarded([&] { flowOf(this).tick(); }); });
  if (!window_.testMode) {
    window_.whenHostReady([this] { updateTimer.Start(); });
    root.Loaded([this](auto&&, auto&&) { guarded([&] { window_.whenHostReady([this] { checkUpdates(false); }); }); });
  }
  window_.window.Closed([this](auto&&, auto&&) {
    guarded([&] {
      if (updateTimer) updateTimer.Stop();
      if (notificationsFlyout) notificationsFlyout.Hide();
      flowOf(this).closed();
    });
  });
}

void NotificationCentre::checkUpdates(bool interactive) { flowOf(this).check(interactive); }
void NotificationCentre::installUpdate() { flowOf(this).install(); }
bool NotificationCentre::releaseUpdateLock() { return flowOf(this).release(); }

void NotificationCentre::chime(nlohmann::json const& reply) { chimeNewMessages(&window_, reply); }

}  // namespace nativeui
