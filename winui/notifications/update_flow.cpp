/*
 * Runs one window's update check and install through UpdateWindow, with program-wide latches keyed
 * by the window's identity pointer. Each timer tick first retries a failed lock release, then
 * installs an available update, and otherwise runs a silent check every 120th tick. check hands
 * its job result to checkDone, which stores the state and installs when "Available" is true.
 * install takes the core's update lock, locks the controls and runs the Install job. installDone
 * closes the window when the result is "Ready", latches the lock on "LockMustRemain", and
 * otherwise releases the lock and holds off installs for two minutes.
 */
#include "notifications/update_flow.h"

#include <chrono>
#include <exception>

#include "common.h"

namespace nativeui {
namespace {

// Names the window whose lock stays held until restart; tick does nothing for that window.
void const* lockMustRemainWindow = nullptr;
void const* pendingUnlockWindow = nullptr;
// The earliest now() at which install may try again, shared by every window; 0 lets it try at
// once.
std::int64_t nextInstallAttempt = 0;
std::function<std::int64_t()> clockOverride;

// Nanoseconds, the unit of now().
constexpr std::int64_t kRetryDelay = 120'000'000'000;  // 120 s

std::int64_t now() {
  if (clockOverride) return clockOverride();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool flag(nlohmann::json const& object, char const* key) {
  if (!object.is_object()) return false;
  auto const found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

std::u16string text(nlohmann::json const& object, char const* key) {
  if (!object.is_object()) return {};
  auto const found = object.find(key);
  return found != object.end() && found->is_string() ? fromUtf8(found->get<std::string>()) : std::u16string();
}

std::u16string errorText(std::exception const& error) {
  try {
    return fromUtf8(error.what());
  } catch (...) {
    return u"?";
  }
}

}  // namespace

bool updateLockMustRemain(void const* window) { return window && lockMustRemainWindow == window; }
bool updateUnlockPending(void const* window) { return window && pendingUnlockWindow == window; }
void setUpdateClock(std::function<std::int64_t()> clock) { clockOverride = std::move(clock); }
void resetUpdateGlobals() {
  lockMustRemainWindow = nullptr;
  pendingUnlockWindow = nullptr;
  nextInstallAttempt = 0;
}

void setUpdateLatches(void const* lockMustRemain, void const* pendingUnlock) {
  lockMustRemainWindow = lockMustRemain;
  pendingUnlockWindow = pendingUnlock;
}

UpdateFlow::UpdateFlow(void const* identity, UpdateWindow& window, UpdateFields fields)
    : identity_(identity), window_(window), fields_(fields) {}

void UpdateFlow::closed() {
  if (lockMustRemainWindow == identity_) lockMustRemainWindow = nullptr;
  if (pendingUnlockWindow == identity_) pendingUnlockWindow = nullptr;
}

void UpdateFlow::tick() {
  // A latched lock skips the release retry, the install and the check alike.
  if (window_.closing() || lockMustRemainWindow == identity_) return;
  if (pendingUnlockWindow == identity_) {
    if (release()) {
      unlocked();
      // After a release that succeeds late, the failed install is reported and the next attempt
      // waits 120 s.
      fields_.message = kInstallRetryText;
      nextInstallAttempt = now() + kRetryDelay;
    }
    return;
  }
  if (flag(fields_.state, "Available")) {
    install();
    return;
  }
  std::int32_t const seen = ticks_;
  ticks_ = seen + 1;
  // The count is taken before the increment, so the check runs on the 120th tick; with the 5 s
  // timer that is every 600 s.
  if (seen >= 119) {
    ticks_ = 0;
    check(false);
  }
}

void UpdateFlow::check(bool interactive) {
  if (window_.closing() || fields_.checking || fields_.locked) return;
  fields_.checking = true;
  window_.runScript("Check", [this, interactive](nlohmann::json result) { checkDone(std::move(result), interactive); });
}

void UpdateFlow::checkDone(nlohmann::json result, bool interactive) {
  fields_.checking = false;
  if (window_.closing()) return;
  fields_.message.clear();
  // Any result without "Error" is the check's answer; a non-object becomes an empty state, so
  // "Available" reads false.
  if (!result.is_object() || !result.contains("Error")) {
    fields_.state = result.is_object() ? std::move(result) : nlohmann::json::object();
    bool const available = flag(fields_.state, "Available");
    window_.setBell(available, false);
    if (interactive)
      window_.log(available ? u"Yeni güncelleme geldi. Aktif bağlantı bittiğinde otomatik yüklenecek."
                            : u"En güncel sürüm kullanılıyor.");
    if (available) install();
    return;
  }
  fields_.message = text(result, "Error");
  if (interactive) window_.showError(u"Güncelleme kontrol edilemedi", fields_.message);
}

void UpdateFlow::install() {
  if (window_.closing() || fields_.locked || fields_.checking || window_.testMode()) return;
  if (!flag(fields_.state, "Available")) return;
  if (window_.sessionBusy()) return;
  // A failed lock request or a failed install pushes this back 120 s.
  if (now() < nextInstallAttempt) return;
  nlohmann::json answer;
  try {
    answer = window_.hostCommand({{"Kind", "update-lock"}});
  } catch (std::exception const& error) {
    fields_.message = u"Güncelleme başlatılamadı · " + errorText(error);
    nextInstallAttempt = now() + kRetryDelay;
    return;
  }
  // When the lock is not acquired, nothing changes; the next tick calls install again while
  // "Available" stays true.
  if (!flag(answer, "Acquired")) return;
  fields_.locked = true;
  fields_.message.clear();
  window_.lockControls(true);
  window_.setBell(false, true);
  window_.log(u"Güncelleme indiriliyor ve doğrulanıyor. Hazır olduğunda uygulama yeniden açılacak.");
  window_.runScript("Install", [this](nlohmann::json result) { installDone(std::move(result)); });
}

void UpdateFlow::installDone(nlohmann::json result) {
  if (window_.closing()) return;
  if (flag(result, "Ready")) {
    window_.close();
    return;
  }
  // Here locked stays true and the controls stay disabled; the latch stops tick from retrying
  // until the window closes.
  if (flag(result, "LockMustRemain")) {
    lockMustRemainWindow = identity_;
    auto const error = text(result, "Error");
    fields_.message = error.empty() ? u"Güncelleme sonucu doğrulanamadı." : error;
    window_.log(fields_.message);
    return;
  }
  nextInstallAttempt = now() + kRetryDelay;
  fields_.message = std::u16string(kInstallRetryText) + u" " + text(result, "Error");
  // When the release fails, locked stays true and pendingUnlockWindow makes tick retry it.
  if (release()) unlocked();
  window_.log(fields_.message);
}

void UpdateFlow::unlocked() {
  fields_.locked = false;
  window_.lockControls(false);
  window_.setBell(flag(fields_.state, "Available"), false);
}

bool UpdateFlow::release() {
  try {
    window_.hostCommand({{"Kind", "update-unlock"}});
  } catch (std::exception const& error) {
    // The controls stay locked and locked stays true; tick keeps calling release until it
    // succeeds.
    pendingUnlockWindow = identity_;
    fields_.message =
        u"Güncelleme güvenlik kilidi bırakılamadı; bağlantı ve paylaşım bekletiliyor. Yeniden denenecek. " +
        errorText(error);
    return false;
  }
  pendingUnlockWindow = nullptr;
  return true;
}

}  // namespace nativeui
