#pragma once
// The identity and token services: anonymous sign-up, custom-token sign-in,
// account deletion and token refresh, in the request and reply forms of the
// cloud identity service. ID tokens are signed by the server (HMAC-SHA-256)
// and hold for one hour; refresh tokens are kept only as hashes.
#include <httplib.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address_limits.h"
#include "database.h"
#include "deployment.h"
#include "refusal_log.h"
#include "request_counters.h"
#include "routes.h"

namespace halvio_cloud {

struct Caller {
  std::string uid;
  bool anonymous = true;
};

// What a request's bearer says about its sender.
struct Authentication {
  enum class State { none, valid, invalid } state = State::none;
  Caller caller;
};

class Identity {
 public:
  static constexpr long long idTokenSeconds = 3600;
  static constexpr long long customTokenSeconds = 600;
  // Anonymous sign-ups are limited per caller (its address) within this
  // window, to `limits.signUpsPerHour`.
  static constexpr long long signUpWindow = 3600;

  Identity(Database& database, const Deployment& deployment, RequestCounters& counters, AddressLimits limits,
           RefusalLog& refusals);

  void registerRoutes(Routes& server);

  // The caller behind an ID token: signature, expiry and a live account checked.
  std::optional<Caller> verifyIdToken(std::string_view token);
  Authentication authenticate(const httplib::Request& request);
  // `listener` hears of every caller that authenticate() accepts. Only at
  // start-up, before the server runs: the list is read without a lock.
  void onAuthenticated(std::function<void(const Caller&)> listener);
  // In test mode only sign-ups of a caller named by the header
  // "X-Test-Caller" are limited, as with the sign-in's limits.
  void nameCallersByTestHeader() { testCallers_ = true; }

  // A single-use token that signs in (and creates, when new) the account `uid`
  // as a non-anonymous user; for the login function.
  std::string mintCustomToken(std::string_view uid);
  // Every refresh token of the account stops working (the token service then
  // answers INVALID_REFRESH_TOKEN); its ID tokens live out their hour.
  void revokeRefreshTokens(std::string_view uid);

 private:
  struct Session {
    std::string idToken;
    std::string refreshToken;
  };
  bool keyAccepted(const httplib::Request& request, httplib::Response& response) const;
  // The HMAC-SHA-256 of the payload under the deployment's token secret.
  std::string signatureOf(std::string_view payload) const;
  std::string issueIdToken(const Caller& caller) const;
  Session newSession(const Caller& caller);  // inside a transaction

  void signUp(const httplib::Request& request, httplib::Response& response);
  void signInWithCustomToken(const httplib::Request& request, httplib::Response& response);
  void deleteAccount(const httplib::Request& request, httplib::Response& response);
  void refresh(const httplib::Request& request, httplib::Response& response);

  Database& database_;
  const Deployment& deployment_;
  RequestCounters& counters_;
  const AddressLimits limits_;
  RefusalLog& refusals_;
  std::vector<std::function<void(const Caller&)>> listeners_;
  std::atomic<bool> testCallers_{false};
};

// The caller that signed the anonymous account `uid` up, when one is known;
// only inside a transaction or read of the database.
std::optional<std::string> signUpCallerWithin(Database& database, std::string_view uid);

}  // namespace halvio_cloud
