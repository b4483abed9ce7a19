#pragma once
// One anonymous account of the cloud identity service, the tokens that prove
// it, and the document database calls signed with its ID token.
//
// A plain value object used by one thread at a time: throw-away clients sign
// up on first use and end with deleteAccount(); device clients are signed in
// from the device identity (signInDevice) and are never deleted.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hv {

class HttpsError;

struct FirebaseClient {
  bool deviceBound = false;   // signed in as this computer's own account; never deleted
  std::string idToken;        // bearer of document requests
  std::string refreshToken;   // when set, sign-in refreshes instead of signing up
  std::string uid;            // the account's user identifier
  std::int64_t expiry = 0;    // steady-clock nanoseconds from which idToken counts as expired

  // Makes idToken valid: nothing while it is young, else a token refresh (with
  // a refresh token) or an anonymous sign-up (without). Throws the request's error.
  void ensureSignedIn();
  // Signs in as the device's own account and stores the refreshed tokens
  // (device_identity.cpp). True when the service refused the stored account,
  // which was then set aside for a new identity (identifier and account).
  bool signInDevice();
  // Deletes the anonymous account unless device-bound or never signed in; never fails.
  void deleteAccount() noexcept;

  // Document calls; `path` is "devices/<id>" or a rendezvous room path (which
  // lies below "invitations/"). Results: the document's "fields" ({} when it
  // has none), null when it does not exist.
  // `path` may end in a query ("?updateMask.fieldPaths=online"). Without
  // fields no body is sent; with fields the body is {"fields": fields}.
  nlohmann::json document(std::string_view method, std::string_view path);
  nlohmann::json document(std::string_view method, std::string_view path, const nlohmann::json& fields);
  nlohmann::json getDocument(std::string_view path);
  // Creates the document only when it does not exist yet; fails otherwise.
  void createDocument(std::string_view path, const nlohmann::json& fields);
  // Changes only the field "answer".
  void writeAnswer(std::string_view path, std::string_view answer);
  // Deleting a missing document is no error.
  void deleteDocument(std::string_view path);
};

// A document call's result from the service's reply (httpsJson's result):
// the reply's "fields", {} when it has none, null when the reply is null.
nlohmann::json documentFields(const nlohmann::json& reply);
// The token service refused the refresh token itself: it was revoked, its
// account was deleted or disabled, or it belongs to another service. Outages
// and other refusals (a wrong API key, say) prove nothing about the token.
bool refreshTokenRefused(const HttpsError& error);
// The same without a disabled account: the service does not know the token.
bool refreshTokenUnknown(const HttpsError& error);

// Lifetime of an ID token as the client counts it, on the monotonic clock.
inline constexpr std::int64_t idTokenLifetimeNs = 3'000'000'000'000;

// Steady-clock nanoseconds, the time base of every token expiry.
std::int64_t monotonicNow();
// "https://" + host + operation + "?key=" + the web API key: an identity or token service URL.
std::string serviceUrl(const std::string& host, std::string_view operation);

// The web API key of the cloud project (from the cloud configuration).
const std::string& webApiKey();
// "https://<documents host>/v1/projects/<project>/databases/(default)/documents/projects/Halvio/"
const std::string& documentBase();
// documentBase() + the collection path; fails with "Belge yolu geçersiz." for
// a path that could leave its collection.
std::string documentUrl(std::string_view path);

// Typed document values.
nlohmann::json stringValue(std::string_view text);
nlohmann::json timestampValue(long long secondsFromNow);

}  // namespace hv
