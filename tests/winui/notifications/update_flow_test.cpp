// The update check and installation of a main window with a fake window (its
// host commands, buttons, bell, log and script jobs) and a fake clock.
#include <gmock/gmock.h>

#include <deque>

#include "notifications/update_flow.h"

namespace {

using nlohmann::json;

// One second in the clock's units; the retry waits below are 120 of these, so a flow failing at
// 1000 s retries from 1120 s.
constexpr std::int64_t kSecond = 1'000'000'000;

// Records every host command, script mode, log line and error, and parks each script's completion
// in a queue so the test decides when each job finishes and with what result.
class FakeWindow : public nativeui::UpdateWindow {
 public:
  bool closing() override { return closingFlag; }
  bool testMode() override { return test; }
  // An update-lock request throws lockFailure when it is set, else answers with acquire; any other
  // kind throws "kilit" while unlockFailures is above zero, counting down, so 2 makes two unlocks
  // fail and the third succeed.
  json hostCommand(json const& request) override {
    commands.push_back(request["Kind"].get<std::string>());
    if (request["Kind"] == "update-lock") {
      if (!lockFailure.empty()) throw std::runtime_error(lockFailure);
      return {{"Acquired", acquire}};
    }
    if (unlockFailures > 0) {
      --unlockFailures;
      throw std::runtime_error("kilit");
    }
    return {{"ok", true}};
  }
  bool sessionBusy() override { return busy; }
  void setBell(bool dot, bool isBusy) override { bell = {dot, isBusy}; }
  void lockControls(bool locked) override { controlsLocked = locked; }
  void log(std::u16string const& text) override { logs.push_back(text); }
  void showError(std::u16string const& title, std::u16string const& text) override { errors.push_back(title + u": " + text); }
  void close() override { closed = true; }
  // Starts nothing: the callback waits in pending until finish is called.
  void runScript(std::string const& mode, std::function<void(json)> done) override {
    scripts.push_back(mode);
    pending.push_back(std::move(done));
  }
  // Completes the oldest script job with this result.
  void finish(json result) {
    // ASSERT inside a void helper only returns from it, so finishing with no pending job fails the
    // test without calling anything.
    ASSERT_FALSE(pending.empty());
    auto done = std::move(pending.front());
    pending.pop_front();
    done(std::move(result));
  }

  bool closingFlag = false, test = false, busy = false, acquire = true, closed = false;
  bool controlsLocked = false;
  std::string lockFailure;
  int unlockFailures = 0;
  std::pair<bool, bool> bell{false, false};
  std::vector<std::string> commands, scripts;
  std::vector<std::u16string> logs, errors;
  std::deque<std::function<void(json)>> pending;
};

class UpdateFlowTest : public testing::Test {
 protected:
  // Global update state is reset so a lock or unlock flag left by another test cannot leak in; the
  // clock lambda reads the fixture's clock, so tests move the flow's time by changing it.
  void SetUp() override {
    nativeui::resetUpdateGlobals();
    nativeui::setUpdateClock([this] { return clock; });
  }
  void TearDown() override {
    // The clock is cleared before the fixture goes away because its lambda captures this.
    nativeui::setUpdateClock(nullptr);
    nativeui::resetUpdateGlobals();
  }
  // A check that reports an update, which tries an install at once.
  void available() {
    // A non-interactive check whose result reports an update; unless the window is busy, the flow
    // then requests the lock and starts Install.
    flow.check(false);
    window.finish({{"Available", true}, {"Version", "2.0"}});
  }

  std::int64_t clock = 1000 * kSecond;
  FakeWindow window;
  json state = json::object();
  bool checking = false, locked = false;
  std::u16string message;
  // The flow writes its visible state into state, checking, locked and message, which the tests
  // read directly.
  nativeui::UpdateFlow flow{&window, window, {state, checking, locked, message}};
};

TEST_F(UpdateFlowTest, ChecksRunOnEveryHundredAndTwentiethTickUnlessAnUpdateIsAvailable) {
  // Ticks 1 to 119 start nothing; the 120th starts the first check.
  for (int i = 0; i < 119; ++i) flow.tick();
  EXPECT_TRUE(window.scripts.empty());
  flow.tick();
  ASSERT_EQ(window.scripts, std::vector<std::string>{"Check"});
  EXPECT_TRUE(checking);
  window.finish({{"Available", false}, {"Other", 1}});
  EXPECT_EQ(state, (json{{"Available", false}, {"Other", 1}}));
  EXPECT_EQ(window.bell, std::make_pair(false, false));
  EXPECT_TRUE(window.logs.empty());  // not interactive
  for (int i = 0; i < 120; ++i) flow.tick();
  EXPECT_EQ(window.scripts.size(), 2u);
  // Available (and busy): ticks try installs and never count towards a check.
  window.busy = true;
  window.finish({{"Available", true}});
  for (int i = 0; i < 500; ++i) flow.tick();
  EXPECT_EQ(window.scripts.size(), 2u);
  EXPECT_TRUE(window.commands.empty());
}

TEST_F(UpdateFlowTest, AnInteractiveCheckLogsAndShowsItsFailure) {
  flow.check(true);
  // Ignored because the first check is still pending.
  flow.check(true);  // one at a time
  EXPECT_EQ(window.scripts.size(), 1u);
  window.finish({{"Error", "Sunucu yok"}});
  EXPECT_EQ(message, u"Sunucu yok");
  EXPECT_EQ(state, json::object());
  EXPECT_EQ(window.errors, std::vector<std::u16string>{u"Güncelleme kontrol edilemedi: Sunucu yok"});
  // In test mode an available update is logged and marked on the bell, but no lock is requested.
  window.test = true;  // test mode still checks, never installs
  flow.check(true);
  window.finish({{"Available", true}});
  EXPECT_TRUE(message.empty());
  EXPECT_EQ(window.logs.back(), u"Yeni güncelleme geldi. Aktif bağlantı bittiğinde otomatik yüklenecek.");
  EXPECT_EQ(window.bell, std::make_pair(true, false));
  EXPECT_TRUE(window.commands.empty());
}

TEST_F(UpdateFlowTest, ABusyWindowTakesNoLockAndIsAskedAgainEveryTick) {
  window.busy = true;
  available();
  flow.tick();
  flow.tick();
  EXPECT_TRUE(window.commands.empty());
  window.busy = false;
  // Not acquiring the lock is no error: no message or log, and the next tick asks again.
  window.acquire = false;  // the core's slot is taken: silent, asked again next tick
  flow.tick();
  flow.tick();
  EXPECT_EQ(window.commands, (std::vector<std::string>{"update-lock", "update-lock"}));
  EXPECT_TRUE(message.empty());
  EXPECT_TRUE(window.logs.empty());
  EXPECT_FALSE(locked);
  window.acquire = true;
  // Once the lock is acquired, controls are locked, the bell shows busy with no dot, and Install
  // starts.
  flow.tick();
  EXPECT_TRUE(locked);
  EXPECT_TRUE(window.controlsLocked);
  EXPECT_EQ(window.bell, std::make_pair(false, true));
  EXPECT_EQ(window.scripts.back(), "Install");
  // No second install or check while it runs.
  flow.tick();
  flow.check(true);
  EXPECT_EQ(window.scripts.size(), 2u);
}

TEST_F(UpdateFlowTest, AReadyInstallClosesTheWindowAndKeepsTheLock) {
  available();
  // A Ready result closes the window without sending update-unlock.
  window.finish({{"Ready", true}});
  EXPECT_TRUE(window.closed);
  EXPECT_TRUE(locked);
  EXPECT_EQ(window.commands, std::vector<std::string>{"update-lock"});
}

TEST_F(UpdateFlowTest, AFailedInstallGivesTheLockBackAndRetriesAfterTwoMinutes) {
  available();
  window.finish({{"Ready", false}, {"ApplySpawnAttempted", false}, {"Error", "x"}});
  EXPECT_EQ(message, u"Güncelleme yüklenemedi; iki dakika sonra yeniden denenecek. x");
  EXPECT_EQ(window.logs.back(), message);
  EXPECT_FALSE(locked);
  EXPECT_FALSE(window.controlsLocked);
  EXPECT_EQ(window.bell, std::make_pair(true, false));
  EXPECT_EQ(window.commands, (std::vector<std::string>{"update-lock", "update-unlock"}));
  // The wait counts from the failure: 119 s later a tick does nothing, and one more second lets it
  // request the lock.
  clock += 119 * kSecond;
  flow.tick();
  EXPECT_EQ(window.commands.size(), 2u);
  clock += kSecond;
  flow.tick();
  EXPECT_EQ(window.commands.back(), "update-lock");
}

TEST_F(UpdateFlowTest, AFailedLockRequestWaitsTwoMinutes) {
  window.lockFailure = "çekirdek";
  available();
  // A thrown lock request is shown as its text after "·" and is followed by the same two-minute
  // wait.
  EXPECT_EQ(message, u"Güncelleme başlatılamadı · çekirdek");
  window.lockFailure.clear();
  flow.tick();
  EXPECT_EQ(window.commands.size(), 1u);
  clock += 120 * kSecond;
  flow.tick();
  EXPECT_TRUE(locked);
}

TEST_F(UpdateFlowTest, AFailedUnlockIsRetriedEveryTickWhileConnectingStaysBlocked) {
  // The unlock sent when the install fails and the first tick's retry both throw; the second
  // tick's retry succeeds.
  window.unlockFailures = 2;
  available();
  window.finish({{"ApplySpawnAttempted", false}, {"Error", "x"}, {"Ready", false}});
  EXPECT_TRUE(locked);
  EXPECT_TRUE(window.controlsLocked);
  EXPECT_TRUE(nativeui::updateUnlockPending(&window));
  EXPECT_EQ(message, u"Güncelleme güvenlik kilidi bırakılamadı; bağlantı ve paylaşım bekletiliyor. Yeniden denenecek. kilit");
  flow.tick();
  EXPECT_EQ(window.commands.back(), "update-unlock");
  EXPECT_TRUE(locked);
  flow.tick();
  EXPECT_FALSE(locked);
  EXPECT_FALSE(nativeui::updateUnlockPending(&window));
  // After the release the message keeps the retry text but drops the install's error.
  EXPECT_EQ(message, u"Güncelleme yüklenemedi; iki dakika sonra yeniden denenecek.");
  EXPECT_EQ(window.commands,
            (std::vector<std::string>{"update-lock", "update-unlock", "update-unlock", "update-unlock"}));
  // The new two minutes count from the successful release.
  clock += 119 * kSecond;
  flow.tick();
  EXPECT_EQ(window.commands.size(), 4u);
}

TEST_F(UpdateFlowTest, AnUnverifiableInstallKeepsTheLockUntilRestart) {
  available();
  // LockMustRemain keeps the lock for the window's life: no unlock, lock or script follows, even
  // an hour later.
  window.finish({{"Error", "doğrulanamadı"}, {"LockMustRemain", true}});
  EXPECT_TRUE(nativeui::updateLockMustRemain(&window));
  EXPECT_TRUE(locked);
  EXPECT_EQ(message, u"doğrulanamadı");
  clock += 3600 * kSecond;
  for (int i = 0; i < 300; ++i) flow.tick();
  EXPECT_EQ(window.commands, std::vector<std::string>{"update-lock"});
  EXPECT_EQ(window.scripts.size(), 2u);
  // Only closing the flow clears the must-remain flag.
  flow.closed();
  EXPECT_FALSE(nativeui::updateLockMustRemain(&window));
}

TEST_F(UpdateFlowTest, AClosingWindowDropsResultsAndStartsNothing) {
  available();
  // The window is already closing when the result arrives, so even a Ready result is dropped.
  window.closingFlag = true;
  window.finish({{"Ready", true}});
  EXPECT_FALSE(window.closed);
  EXPECT_TRUE(locked);  // the lock is not given back while the program ends
  flow.tick();
  flow.check(true);
  EXPECT_EQ(window.scripts.size(), 2u);
  EXPECT_EQ(window.commands, std::vector<std::string>{"update-lock"});
}

}  // namespace
