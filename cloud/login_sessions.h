#pragma once
// The web sign-in's nonces: registered by the login function's "start" with
// the challenge of the desktop's verifier, completed by the login page for a
// local account, handed out once as a custom token to the poll that proves
// the verifier. Nonces live 10 minutes and are single use; only their hashes
// are stored.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "clock.h"
#include "database.h"
#include "functions.h"
#include "identity.h"
#include "login_attempts.h"

namespace halvio_cloud {

// The answer for a nonce that is unknown, expired, used, or not this caller's.
inline constexpr char loginExpired[] = "Giriş süresi doldu. Yeniden deneyin.";

class LoginSessions {
 public:
  static constexpr long long nonceSeconds = 600;

  LoginSessions(Database& database, const Clock& clock, Identity& identity);

  // halvioLogin: {"action": "start", "nonce", "challenge"} and {"action": "poll", "nonce", "verifier"}.
  // Starts are limited per caller.
  nlohmann::json function(const FunctionCall& call);

  // For the page: when a pending nonce was started (Unix seconds), or nothing.
  std::optional<long long> startedAt(std::string_view nonce);
  // Ties a pending nonce to the signed-in account; false when the nonce is
  // unknown, expired or no longer pending.
  bool complete(std::string_view nonce, std::string_view uid);

  // The page's and the starts' limits against guessing and mass use.
  LoginAttempts& attempts() { return attempts_; }

 private:
  nlohmann::json start(const nlohmann::json& data);
  nlohmann::json poll(const nlohmann::json& data);

  Database& database_;
  const Clock& clock_;
  Identity& identity_;
  LoginAttempts attempts_;
};

// 64 lower-case hexadecimal digits: the form of nonces, verifiers and challenges.
bool isLowerHex64(std::string_view text);

}  // namespace halvio_cloud
