#pragma once
// Limits on the web sign-in against guessing and mass use: failed passwords
// per account and per caller first make the next try wait, then lock for a
// while; registrations and sign-in starts are limited per caller. The answer
// for an account depends only on the failures recorded under its e-mail, so a
// locked account answers a stranger exactly as an e-mail without an account.
#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clock.h"
#include "database.h"

namespace halvio_cloud {

struct LoginLimits {
  static constexpr long long failureWindow = 900;  // seconds in which failures count
  static constexpr int accountFailuresBeforeWait = 3;
  static constexpr int accountFailuresToLock = 10;
  static constexpr int callerFailuresBeforeWait = 10;
  static constexpr int callerFailuresToLock = 25;
  static constexpr long long longestWait = 60;  // seconds between tries before the lock
  static constexpr long long registrationWindow = 3600;
  static constexpr int registrationsPerCaller = 5;
  static constexpr long long startWindow = 600;
  static constexpr int startsPerCaller = 30;
};

// Texts of the refusals (the page shows them as they stand).
inline constexpr char loginLocked[] =
    "Çok fazla başarısız giriş denemesi yapıldı. Güvenliğiniz için giriş 15 dakika süreyle kilitlendi; daha sonra "
    "yeniden deneyin.";
inline constexpr char registrationLimited[] =
    "Bu bağlantıdan kısa sürede çok fazla hesap açıldı. Lütfen bir saat sonra yeniden deneyin.";
inline constexpr char loginStartsLimited[] = "Çok fazla giriş isteği yapıldı. Lütfen biraz sonra yeniden deneyin.";

class LoginAttempts {
 public:
  LoginAttempts(Database& database, const Clock& clock);

  // Who calls, for the per-caller limits: the caller's address. In test mode
  // only a caller named by the header "X-Test-Caller" is limited, so that the
  // tests' many accounts from one address do not limit each other.
  std::optional<std::string> callerOf(const httplib::Request& request) const;
  void nameCallersByTestHeader() { testCallers_ = true; }

  // A password check let through: counted as a failure of the account and
  // the caller from the moment it is let through, so that checks arriving
  // together cannot all pass the limits before the first of them is done.
  struct PasswordCheck {
    std::string email;
    std::optional<std::int64_t> callerRow;  // the caller's failure row of this check
    std::int64_t accountRow = 0;
  };

  // What the limits say of a check before it waits for its turn at the
  // hashes. Only reads, so that a flood that the limits already refuse costs
  // no write and holds no place.
  struct PasswordCheckOutlook {
    // The text of the refusal when the account or the caller has to wait or
    // is locked (HTTP 429).
    std::optional<std::string> refusal;
    // The caller has had wrong passwords lately (a right one forgets its own).
    bool callerGuessed = false;
  };
  PasswordCheckOutlook passwordCheckOutlook(std::string_view email, const std::optional<std::string>& caller);
  // Once the check has its place: the same test again, since checks of the
  // same account or caller may have been let through meanwhile; when it
  // passes, the check is counted as a failure at once, in the same step as
  // the test, and `check` says which. A wrong password then needs nothing
  // more.
  std::optional<std::string> admitPasswordCheck(std::string_view email, const std::optional<std::string>& caller,
                                                PasswordCheck& check);
  // A right password: the account's failures are forgotten, and this check no
  // longer counts against the caller.
  void recordSuccess(const PasswordCheck& check);
  // A check that did not take place after all (its hash failed).
  void withdraw(const PasswordCheck& check);

  // Counts one registration or sign-in start of the caller; false (and
  // nothing counted) when the caller has used up its share.
  bool allowRegistration(const std::optional<std::string>& caller);
  bool allowStart(const std::optional<std::string>& caller);
  // Whether the caller has a registration left, without counting one: asked
  // before a registration waits for its turn at the hashes.
  bool registrationLeft(const std::optional<std::string>& caller);

 private:
  // The refusal for the failures under key; `counted` (when given) is set to
  // their count.
  std::optional<std::string> refusalFor(const std::string& key, int beforeWait, int toLock, long long now,
                                        long long* counted = nullptr);
  std::optional<std::string> refusalOf(std::string_view email, const std::optional<std::string>& caller,
                                       long long now, long long* callerFailures = nullptr);

  Database& database_;
  const Clock& clock_;
  std::atomic<bool> testCallers_{false};
};

}  // namespace halvio_cloud
