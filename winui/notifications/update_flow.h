#pragma once
// The update check and installation of one main window: the 5 s tick, the
// check and install jobs and their completions, and the core's update lock.
// The window's side (host commands, buttons, bell, log, jobs) is reached
// through UpdateWindow, so the whole flow runs in tests with a fake window
// and a fake clock. Everything here runs on the UI thread.
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace nativeui {

inline constexpr char16_t kInstallRetryText[] = u"Güncelleme yüklenemedi; iki dakika sonra yeniden denenecek.";

class UpdateWindow {
 public:
  virtual ~UpdateWindow() = default;
  virtual bool closing() = 0;
  virtual bool testMode() = 0;
  // A host command of the window's host; throws with the core's "Error" text.
  virtual nlohmann::json hostCommand(nlohmann::json const& request) = 0;
  virtual bool sessionBusy() = 0;
  virtual void setBell(bool dot, bool busy) = 0;
  // Locked: Connect, then Share disabled. Unlocked: both enabled and the
  // sign-in state applied again. Both refresh the audio panels.
  virtual void lockControls(bool locked) = 0;
  virtual void log(std::u16string const& text) = 0;
  virtual void showError(std::u16string const& title, std::u16string const& text) = 0;
  virtual void close() = 0;
  // Runs the script ("Check" or "Install") on a job; `done` gets the result,
  // or {"Error": text}, later on the UI thread.
  virtual void runScript(std::string const& mode, std::function<void(nlohmann::json)> done) = 0;
};

// The window members the flow keeps (the flyout's update card reads them).
struct UpdateFields {
  nlohmann::json& state;
  bool& checking;
  bool& locked;
  std::u16string& message;
};

class UpdateFlow {
 public:
  // `identity` names the window in the program-wide latches.
  UpdateFlow(void const* identity, UpdateWindow& window, UpdateFields fields);

  void tick();
  void check(bool interactive);
  void install();
  bool release();
  // The window's Closed event: the program-wide latches forget it.
  void closed();

 private:
  void checkDone(nlohmann::json result, bool interactive);
  void installDone(nlohmann::json result);
  void unlocked();

  void const* identity_;
  UpdateWindow& window_;
  UpdateFields fields_;
  std::int32_t ticks_ = 0;
};

// Program-wide: the window whose lock must stay until restart, the window
// whose release failed and is retried; the earliest next install.
bool updateLockMustRemain(void const* window);
bool updateUnlockPending(void const* window);
// The monotonic clock in nanoseconds; tests replace it (nullptr restores it).
void setUpdateClock(std::function<std::int64_t()> clock);
// Forgets the program-wide values (tests).
void resetUpdateGlobals();
// Sets the two window latches (tests of what the update card shows).
void setUpdateLatches(void const* lockMustRemain, void const* pendingUnlock);

}  // namespace nativeui
