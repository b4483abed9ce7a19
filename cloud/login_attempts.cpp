/*
 * Throttles password logins, registrations and starts in the database. Each password check is
 * admitted by admitPasswordCheck, which records it in advance as a failure for the account and,
 * when known, for the caller. The caller then calls recordSuccess or withdraw with the same
 * PasswordCheck to remove those rows. Otherwise they stay as real failures. Failures inside
 * LoginLimits::failureWindow decide whether a key waits or is locked. Registrations and starts are
 * counted per caller in login_events through the shared attempt-limit helpers.
 */
#include "login_attempts.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "attempt_limit.h"
#include "public_address.h"
#include "users.h"

namespace halvio_cloud {
namespace {

// The count, prune and insert statements for registrations and starts; keys are "register:" or
// "start:" plus the caller.
constexpr AttemptTable events{
    "SELECT COUNT(*) FROM login_events WHERE key = ?1 AND at > ?2",
    "DELETE FROM login_events WHERE key = ?1 AND at <= ?2",
    "INSERT INTO login_events(key, at) VALUES(?1, ?2)",
};

// Emails that normalizedEmail maps alike share one account counter.
std::string accountKey(std::string_view email) { return "account:" + normalizedEmail(email); }
std::string callerKey(const std::string& caller) { return "caller:" + caller; }

}  // namespace

LoginAttempts::LoginAttempts(Database& database, const Clock& clock) : database_(database), clock_(clock) {
  database_.exec("CREATE TABLE IF NOT EXISTS login_failures(key TEXT NOT NULL, at INTEGER NOT NULL)");
  database_.exec("CREATE INDEX IF NOT EXISTS login_failures_by_key ON login_failures(key, at)");
  database_.exec("CREATE INDEX IF NOT EXISTS login_failures_by_time ON login_failures(at)");
  database_.exec("CREATE TABLE IF NOT EXISTS login_events(key TEXT NOT NULL, at INTEGER NOT NULL)");
  database_.exec("CREATE INDEX IF NOT EXISTS login_events_by_key ON login_events(key, at)");
}

// In test mode, a request without X-Test-Caller has no caller, and every per-caller limit below is
// then skipped.
std::optional<std::string> LoginAttempts::callerOf(const httplib::Request& request) const {
  if (testCallers_.load()) {
    const std::string named = request.get_header_value("X-Test-Caller");
    if (named.empty()) return std::nullopt;
    return addressKey(named);
  }
  return addressKey(request.remote_addr);
}

// For example, with beforeWait 3, five recent failures and the latest at t = 100, the wait is
// 2^(5-3) = 4 s. At now = 102 the refusal says 2 seconds, and at 104 the check passes. The
// exponent stops at 6, so the wait is at most min(64, longestWait). counted is filled before any
// return, including the lock.
std::optional<std::string> LoginAttempts::refusalFor(const std::string& key, int beforeWait, int toLock,
                                                     long long now, long long* counted) {
  long long failures = 0;
  long long latest = 0;
  {
    auto row = database_.prepare("SELECT COUNT(*), MAX(at) FROM login_failures WHERE key = ?1 AND at > ?2");
    row.bind(1, key).bind(2, static_cast<std::int64_t>(now - LoginLimits::failureWindow));
    if (row.step()) {
      failures = row.integer(0);
      latest = row.integer(1);
    }
  }
  if (counted) *counted = failures;
  if (failures >= toLock) return std::string(loginLocked);
  if (failures < beforeWait) return std::nullopt;
  // Each failure past the first few doubles the wait before the next try.
  const long long wait = std::min<long long>(LoginLimits::longestWait, 1LL << std::min<long long>(failures - beforeWait, 6));
  if (now >= latest + wait) return std::nullopt;
  return "Çok fazla başarısız giriş denemesi. Lütfen " + std::to_string(latest + wait - now) +
         " saniye sonra yeniden deneyin.";
}

// The account refusal wins. When it fires, the caller's failures are neither checked nor counted,
// so callerFailures stays as the caller set it.
std::optional<std::string> LoginAttempts::refusalOf(std::string_view email, const std::optional<std::string>& caller,
                                                    long long now, long long* callerFailures) {
  if (auto refusal = refusalFor(accountKey(email), LoginLimits::accountFailuresBeforeWait,
                                LoginLimits::accountFailuresToLock, now))
    return refusal;
  if (caller)
    return refusalFor(callerKey(*caller), LoginLimits::callerFailuresBeforeWait, LoginLimits::callerFailuresToLock,
                      now, callerFailures);
  return std::nullopt;
}

// This only reads: nothing is recorded, so a later admitPasswordCheck can still refuse when other
// checks land in between. callerGuessed is true only when the caller already has failures in the
// window.
LoginAttempts::PasswordCheckOutlook LoginAttempts::passwordCheckOutlook(std::string_view email,
                                                                      const std::optional<std::string>& caller) {
  const long long now = clock_.now();
  return database_.read([&] {
    long long callerFailures = 0;
    PasswordCheckOutlook outlook;
    outlook.refusal = refusalOf(email, caller, now, &callerFailures);
    outlook.callerGuessed = callerFailures > 0;
    return outlook;
  });
}

// Old failures of every key are pruned here, not just this account's. The rowids kept in check let
// recordSuccess and withdraw remove exactly these rows later. The callerRow is reset so a reused
// PasswordCheck never carries a row from an earlier call.
std::optional<std::string> LoginAttempts::admitPasswordCheck(std::string_view email,
                                                             const std::optional<std::string>& caller,
                                                             PasswordCheck& check) {
  const long long now = clock_.now();
  const std::string account = accountKey(email);
  // The test and the count are one transaction: the database takes one at a
  // time, so the n-th of many checks at once sees the n-1 before it.
  return database_.transaction([&]() -> std::optional<std::string> {
    if (auto refusal = refusalOf(email, caller, now)) return refusal;
    database_.prepare("DELETE FROM login_failures WHERE at <= ?1")
        .bind(1, static_cast<std::int64_t>(now - LoginLimits::failureWindow))
        .run();
    const auto insert = [&](const std::string& key) {
      auto row = database_.prepare("INSERT INTO login_failures(key, at) VALUES(?1, ?2) RETURNING rowid");
      row.bind(1, key).bind(2, static_cast<std::int64_t>(now));
      if (!row.step()) throw std::runtime_error("login failure not recorded");
      return row.integer(0);
    };
    check.email = std::string(email);
    check.accountRow = insert(account);
    check.callerRow.reset();
    if (caller) check.callerRow = insert(callerKey(*caller));
    return std::nullopt;
  });
}

// Clears every recorded failure of the account, but only this check's own caller row, so the
// caller's other failures still count.
void LoginAttempts::recordSuccess(const PasswordCheck& check) {
  database_.transaction([&] {
    database_.prepare("DELETE FROM login_failures WHERE key = ?1").bind(1, accountKey(check.email)).run();
    if (check.callerRow)
      database_.prepare("DELETE FROM login_failures WHERE rowid = ?1").bind(1, *check.callerRow).run();
  });
}

// Removes only the rows this check added, leaving earlier failures of the account and caller in
// place.
void LoginAttempts::withdraw(const PasswordCheck& check) {
  database_.transaction([&] {
    database_.prepare("DELETE FROM login_failures WHERE rowid = ?1").bind(1, check.accountRow).run();
    if (check.callerRow)
      database_.prepare("DELETE FROM login_failures WHERE rowid = ?1").bind(1, *check.callerRow).run();
  });
}

// Without a caller, registration is always allowed. Otherwise the attempt is counted and tested in
// one transaction.
bool LoginAttempts::allowRegistration(const std::optional<std::string>& caller) {
  if (!caller) return true;
  return database_.transaction([&] {
    return recordAttemptWithin(database_, events, "register:" + *caller, clock_.now(), LoginLimits::registrationWindow,
                               LoginLimits::registrationsPerCaller);
  });
}

// Applies the same key, window and limit as allowRegistration, but inside a read, so nothing is
// counted.
bool LoginAttempts::registrationLeft(const std::optional<std::string>& caller) {
  if (!caller) return true;
  return database_.read([&] {
    return attemptAllowedWithin(database_, events, "register:" + *caller, clock_.now(), LoginLimits::registrationWindow,
                                LoginLimits::registrationsPerCaller);
  });
}

// Works like allowRegistration, but under the "start:" key with the start window and limit.
bool LoginAttempts::allowStart(const std::optional<std::string>& caller) {
  if (!caller) return true;
  return database_.transaction([&] {
    return recordAttemptWithin(database_, events, "start:" + *caller, clock_.now(), LoginLimits::startWindow,
                               LoginLimits::startsPerCaller);
  });
}

}  // namespace halvio_cloud
