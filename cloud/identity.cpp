/*
 * The identity service keeps accounts, refresh tokens and custom tokens in the database, and
 * creates their tables when constructed. ID tokens are base64url of the JSON claims, a dot, then
 * base64url of an HMAC of that payload text. They are checked by signature, expiry and a
 * still-existing account row. Refresh and custom tokens are random hex, and only their SHA-256
 * hashes are stored, so lookups hash what the client presents. authenticate() is the entry point
 * for other services and tells registered listeners of each accepted caller. Every write runs
 * inside a database transaction, so limit checks and inserts are counted together.
 */
#include "identity.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <stdexcept>

#include "attempt_limit.h"
#include "base/utilities.h"
#include "http_json.h"
#include "public_address.h"

namespace halvio_cloud {
namespace {

// Whole seconds since the Unix epoch; every iat, exp and expires value is compared in these units.
long long unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Base64 is mapped to the URL-safe alphabet and padding is stripped. For example, 2 bytes encode
// to "xxx=" and come out as 3 characters.
std::string base64Url(std::string_view data) {
  std::string text = hv::base64Encode(data);
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// Standard-alphabet characters and '=' are refused, so only the unpadded URL-safe form verifies.
// The padding is then restored to a multiple of 4; for example, 43 characters get one '=' and
// become 44.
std::optional<std::string> fromBase64Url(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (c == '+' || c == '/' || c == '=') return std::nullopt;
  }
  while (standard.size() % 4 != 0) standard.push_back('=');
  try {
    const auto bytes = hv::base64Decode(standard);
    return std::string(bytes.begin(), bytes.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The lowercase hex SHA-256 of the token is what the token tables hold, so a database read does
// not reveal usable tokens.
std::string hashOf(std::string_view token) {
  return hv::sha256Hex(reinterpret_cast<const std::uint8_t*>(token.data()), token.size());
}

// A missing or non-string member reads as "", which every caller here treats as absent.
std::string textMember(const nlohmann::json& body, const char* name) {
  const auto found = body.find(name);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The count, prune and insert statements recordAttemptWithin runs for anonymous sign-ups; ?1 is
// the address key and ?2 a time in seconds.
constexpr AttemptTable signUps{
    "SELECT COUNT(*) FROM sign_up_events WHERE key = ?1 AND at > ?2",
    "DELETE FROM sign_up_events WHERE key = ?1 AND at <= ?2",
    "INSERT INTO sign_up_events(key, at) VALUES(?1, ?2)",
};

// The statement yields a row only when the uid exists.
bool accountExists(Database& database, const std::string& uid) {
  return database.prepare("SELECT 1 FROM accounts WHERE uid = ?1").bind(1, uid).step();
}

}  // namespace

Identity::Identity(Database& database, const Deployment& deployment, RequestCounters& counters, AddressLimits limits,
                   RefusalLog& refusals)
    : database_(database), deployment_(deployment), counters_(counters), limits_(limits), refusals_(refusals) {
  database_.exec(
      "CREATE TABLE IF NOT EXISTS accounts("
      " uid TEXT PRIMARY KEY, anonymous INTEGER NOT NULL, created INTEGER NOT NULL)");
  // Who signed each anonymous account up, for the limits per caller; accounts
  // from before the column existed count for nobody.
  const bool hasCaller = database_.read([&] {
    return database_.prepare("SELECT 1 FROM pragma_table_info('accounts') WHERE name = 'caller'").step();
  });
  if (!hasCaller) database_.exec("ALTER TABLE accounts ADD COLUMN caller TEXT NOT NULL DEFAULT ''");
  database_.exec("CREATE INDEX IF NOT EXISTS accounts_by_caller ON accounts(caller)");
  database_.exec("CREATE TABLE IF NOT EXISTS sign_up_events(key TEXT NOT NULL, at INTEGER NOT NULL)");
  database_.exec("CREATE INDEX IF NOT EXISTS sign_up_events_by_key ON sign_up_events(key, at)");
  database_.exec(
      "CREATE TABLE IF NOT EXISTS refresh_tokens("
      " token_hash TEXT PRIMARY KEY,"
      " uid TEXT NOT NULL REFERENCES accounts(uid) ON DELETE CASCADE)");
  database_.exec("CREATE INDEX IF NOT EXISTS refresh_tokens_uid ON refresh_tokens(uid)");
  database_.exec(
      "CREATE TABLE IF NOT EXISTS custom_tokens("
      " token_hash TEXT PRIMARY KEY, uid TEXT NOT NULL, expires INTEGER NOT NULL)");
}

void Identity::registerRoutes(Routes& server) {
  server.Post("/v1/accounts:signUp", [this](const auto& rq, auto& rs) { signUp(rq, rs); });
  server.Post("/v1/accounts:signInWithCustomToken",
              [this](const auto& rq, auto& rs) { signInWithCustomToken(rq, rs); });
  server.Post("/v1/accounts:delete", [this](const auto& rq, auto& rs) { deleteAccount(rq, rs); });
  server.Post("/v1/token", [this](const auto& rq, auto& rs) { refresh(rq, rs); });
}

// The "key" query parameter is compared in constant time against the deployment's web API key. On
// mismatch the 400 reply is already sent, and the caller only has to return.
bool Identity::keyAccepted(const httplib::Request& request, httplib::Response& response) const {
  if (hv::equalInConstantTime(queryParam(request, "key"), deployment_.webApiKey)) return true;
  sendError(response, 400, "API key not valid. Please pass a valid API key.", "INVALID_ARGUMENT");
  return false;
}

// For SHA-256, macLength comes out as 32 bytes, which base64Url turns into 43 characters.
std::string Identity::signatureOf(std::string_view payload) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  HMAC(EVP_sha256(), deployment_.tokenSecret.data(), static_cast<int>(deployment_.tokenSecret.size()),
       reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), mac, &macLength);
  return std::string(reinterpret_cast<const char*>(mac), macLength);
}

// For example, with now = 1000 the claims carry iat 1000 and exp 4600. The signature covers the
// base64url payload text, not the raw JSON, so verifyIdToken can check it before decoding
// anything.
std::string Identity::issueIdToken(const Caller& caller) const {
  const long long now = unixNow();
  const nlohmann::json claims = {
      {"uid", caller.uid}, {"anon", caller.anonymous}, {"iat", now}, {"exp", now + idTokenSeconds}};
  const std::string payload = base64Url(claims.dump());
  return payload + "." + base64Url(signatureOf(payload));
}

// The token is split at the first dot. The signature is compared before the claims are decoded or
// parsed, so unsigned text never reaches the JSON parser. exp must be an integer strictly greater
// than now; a token whose exp equals now is already dead. A missing "anon" counts as anonymous.
std::optional<Caller> Identity::verifyIdToken(std::string_view token) {
  const auto dot = token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto payload = token.substr(0, dot);
  const auto signature = fromBase64Url(token.substr(dot + 1));
  if (!signature || !hv::equalInConstantTime(*signature, signatureOf(payload))) return std::nullopt;
  const auto claimsText = fromBase64Url(payload);
  if (!claimsText) return std::nullopt;
  const auto claims = nlohmann::json::parse(*claimsText, nullptr, false);
  if (!claims.is_object() || !claims.contains("uid") || !claims["uid"].is_string() ||
      !claims.contains("exp") || !claims["exp"].is_number_integer() || claims["exp"].get<long long>() <= unixNow())
    return std::nullopt;
  Caller caller{claims["uid"].get<std::string>(), claims.value("anon", true)};
  // A deleted account's tokens die with it.
  if (!database_.read([&] { return accountExists(database_, caller.uid); })) return std::nullopt;
  return caller;
}

// No token with no Authorization header gives none. An Authorization header that yields no bearer
// token, such as a Basic header, gives invalid, as does a token that fails verification. Listeners
// run synchronously, in registration order, on the request's thread, for every valid result.
Authentication Identity::authenticate(const httplib::Request& request) {
  Authentication result;
  const auto token = bearerToken(request);
  if (token.empty()) {
    if (request.has_header("Authorization")) result.state = Authentication::State::invalid;
    return result;
  }
  if (auto caller = verifyIdToken(token)) {
    result.state = Authentication::State::valid;
    result.caller = std::move(*caller);
    for (const auto& listener : listeners_) listener(result.caller);
  } else {
    result.state = Authentication::State::invalid;
  }
  return result;
}

void Identity::onAuthenticated(std::function<void(const Caller&)> listener) {
  listeners_.push_back(std::move(listener));
}

// Only the hash of the refresh token is inserted; the raw token exists only in the returned
// Session.
Identity::Session Identity::newSession(const Caller& caller) {
  Session session{issueIdToken(caller), hv::randomHex(32)};
  database_.prepare("INSERT INTO refresh_tokens(token_hash, uid) VALUES(?1, ?2)")
      .bind(1, hashOf(session.refreshToken))
      .bind(2, caller.uid)
      .run();
  return session;
}

// Expired custom tokens of every account are pruned before the new one is inserted, so the table
// does not grow with unused tokens. The token expires now + 600 seconds.
std::string Identity::mintCustomToken(std::string_view uid) {
  const std::string token = hv::randomHex(32);
  database_.transaction([&] {
    database_.prepare("DELETE FROM custom_tokens WHERE expires <= ?1").bind(1, static_cast<std::int64_t>(unixNow())).run();
    database_.prepare("INSERT INTO custom_tokens(token_hash, uid, expires) VALUES(?1, ?2, ?3)")
        .bind(1, hashOf(token))
        .bind(2, uid)
        .bind(3, static_cast<std::int64_t>(unixNow() + customTokenSeconds))
        .run();
  });
  return token;
}

// This deletes rows only. ID tokens already issued stay valid until their exp, because
// verifyIdToken checks just the account row.
void Identity::revokeRefreshTokens(std::string_view uid) {
  database_.transaction([&] { database_.prepare("DELETE FROM refresh_tokens WHERE uid = ?1").bind(1, uid).run(); });
}

// The order is API key, then a body that must be an object (empty is allowed), then the rate limit
// and account insert in one transaction. Concurrent sign-ups from one address are therefore
// counted one after another. The address is the remote address, or the X-Test-Caller header in
// test mode. When addressKey yields "" (for example, a test request without the header), no limit
// is applied and the account records caller ''.
void Identity::signUp(const httplib::Request& request, httplib::Response& response) {
  counters_.add("signUp");
  if (!keyAccepted(request, response)) return;
  if (!jsonObjectBody(request)) return sendError(response, 400, "INVALID_ARGUMENT", "INVALID_ARGUMENT");
  const Caller caller{hv::randomHex(14), true};
  const std::string address =
      addressKey(testCallers_.load() ? request.get_header_value("X-Test-Caller") : request.remote_addr);
  const auto session = database_.transaction([&]() -> std::optional<Session> {
    const long long now = unixNow();
    if (!address.empty() &&
        !recordAttemptWithin(database_, signUps, address, now, signUpWindow, limits_.signUpsPerHour))
      return std::nullopt;
    database_.prepare("INSERT INTO accounts(uid, anonymous, created, caller) VALUES(?1, 1, ?2, ?3)")
        .bind(1, caller.uid)
        .bind(2, static_cast<std::int64_t>(now))
        .bind(3, address)
        .run();
    return newSession(caller);
  });
  if (!session) {
    refusals_.refused(address, "bu adresten son bir saatte " + std::to_string(limits_.signUpsPerHour) +
                                   " anonim hesap açıldı (sınır: --sign-ups-per-address)");
    return sendError(response, 429, "TOO_MANY_ATTEMPTS_TRY_LATER", "RESOURCE_EXHAUSTED");
  }
  sendJson(response, 200,
           {{"kind", "identitytoolkit#SignupNewUserResponse"},
            {"idToken", session->idToken},
            {"refreshToken", session->refreshToken},
            {"expiresIn", std::to_string(idTokenSeconds)},
            {"localId", caller.uid}});
}

// Any token that was never stored or has already been used, as well as an expired one, ends as
// INVALID_CUSTOM_TOKEN.
void Identity::signInWithCustomToken(const httplib::Request& request, httplib::Response& response) {
  counters_.add("signInWithCustomToken");
  if (!keyAccepted(request, response)) return;
  const auto body = jsonObjectBody(request);
  const std::string token = body ? textMember(*body, "token") : std::string();
  if (token.empty()) return sendError(response, 400, "MISSING_CUSTOM_TOKEN", "INVALID_ARGUMENT");
  const std::string tokenHash = hashOf(token);
  const auto session = database_.transaction([&]() -> std::optional<Session> {
    auto select = database_.prepare("SELECT uid, expires FROM custom_tokens WHERE token_hash = ?1");
    select.bind(1, tokenHash);
    if (!select.step()) return std::nullopt;
    const Caller caller{select.text(0), false};
    const bool fresh = select.integer(1) > unixNow();
    // Single use: a token is gone after its first presentation, valid or not.
    database_.prepare("DELETE FROM custom_tokens WHERE token_hash = ?1").bind(1, tokenHash).run();
    if (!fresh) return std::nullopt;
    // The account is created only when the uid is new. An existing row keeps its anonymous flag,
    // creation time and caller.
    database_.prepare("INSERT INTO accounts(uid, anonymous, created) VALUES(?1, 0, ?2) ON CONFLICT(uid) DO NOTHING")
        .bind(1, caller.uid)
        .bind(2, static_cast<std::int64_t>(unixNow()))
        .run();
    return newSession(caller);
  });
  if (!session) return sendError(response, 400, "INVALID_CUSTOM_TOKEN", "INVALID_ARGUMENT");
  sendJson(response, 200,
           {{"kind", "identitytoolkit#VerifyCustomTokenResponse"},
            {"idToken", session->idToken},
            {"refreshToken", session->refreshToken},
            {"expiresIn", std::to_string(idTokenSeconds)},
            {"isNewUser", false}});
}

// The ID token comes from the body's "idToken", not from the Authorization header. Once the row is
// gone, verifyIdToken and the refresh join both refuse that uid.
void Identity::deleteAccount(const httplib::Request& request, httplib::Response& response) {
  counters_.add("accountDelete");
  if (!keyAccepted(request, response)) return;
  const auto body = jsonObjectBody(request);
  const auto caller = body ? verifyIdToken(textMember(*body, "idToken")) : std::nullopt;
  if (!caller) return sendError(response, 400, "INVALID_ID_TOKEN", "INVALID_ARGUMENT");
  database_.transaction([&] {
    database_.prepare("DELETE FROM accounts WHERE uid = ?1").bind(1, caller->uid).run();
  });
  sendJson(response, 200, {{"kind", "identitytoolkit#DeleteAccountResponse"}});
}

// Checks run in order: API key, object body, grant_type equal to "refresh_token", then a non-empty
// token. The same refresh token is sent back, so it stays usable until revoked or its account is
// deleted.
void Identity::refresh(const httplib::Request& request, httplib::Response& response) {
  counters_.add("token");
  if (!keyAccepted(request, response)) return;
  const auto body = jsonObjectBody(request);
  if (!body) return sendError(response, 400, "INVALID_ARGUMENT", "INVALID_ARGUMENT");
  if (textMember(*body, "grant_type") != "refresh_token")
    return sendError(response, 400, "INVALID_GRANT_TYPE", "INVALID_ARGUMENT");
  const std::string token = textMember(*body, "refresh_token");
  if (token.empty()) return sendError(response, 400, "MISSING_REFRESH_TOKEN", "INVALID_ARGUMENT");
  // A refused token is an error, never a reason to make a new account.
  const auto caller = database_.read([&]() -> std::optional<Caller> {
    // The join with accounts refuses tokens whose account row is gone, whatever happened to the
    // refresh_tokens row. The anonymous flag comes from the stored row.
    auto select = database_.prepare(
        "SELECT a.uid, a.anonymous FROM refresh_tokens r JOIN accounts a ON a.uid = r.uid WHERE r.token_hash = ?1");
    select.bind(1, hashOf(token));
    if (!select.step()) return std::nullopt;
    return Caller{select.text(0), select.integer(1) != 0};
  });
  if (!caller) return sendError(response, 400, "INVALID_REFRESH_TOKEN", "INVALID_ARGUMENT");
  const std::string idToken = issueIdToken(*caller);
  sendJson(response, 200,
           {{"access_token", idToken},
            {"expires_in", std::to_string(idTokenSeconds)},
            {"token_type", "Bearer"},
            {"refresh_token", token},
            {"id_token", idToken},
            {"user_id", caller->uid},
            {"project_id", deployment_.project}});
}

// Only anonymous rows with a non-empty caller match, so accounts created before the caller column
// existed, and accounts signed in by custom token, give nothing.
std::optional<std::string> signUpCallerWithin(Database& database, std::string_view uid) {
  auto row = database.prepare("SELECT caller FROM accounts WHERE uid = ?1 AND anonymous = 1 AND caller <> ''");
  row.bind(1, uid);
  if (!row.step()) return std::nullopt;
  return row.text(0);
}

}  // namespace halvio_cloud
