/*
 * Keeps the web sign-in's nonces in login_nonces, keyed by the lower-case SHA-256 of each nonce. A
 * start inserts a row with the desktop's challenge and an expiry nonceSeconds ahead, and complete
 * sets its uid from the page. A poll whose verifier hashes to the challenge then gets one custom
 * token and marks the row used. Each check and the write it guards run in one transaction, and
 * expired rows are deleted only when a nonce is started.
 */
#include "login_sessions.h"

#include "base/utilities.h"

namespace halvio_cloud {
namespace {

// Lower-cases A to F so hashes match whatever case sha256Hex uses, and so a verifier's hash can
// equal a lower-case challenge.
std::string lowerSha256(std::string_view text) {
  std::string hash = hv::sha256Hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  for (char& c : hash) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  return hash;
}

// Empty when data is not an object, lacks the name or holds a non-string there; an empty nonce
// then fails isLowerHex64, and an empty action reaches the unknown-action refusal.
std::string field(const nlohmann::json& data, const char* name) {
  if (!data.is_object()) return {};
  const auto found = data.find(name);
  return found != data.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

bool isLowerHex64(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

LoginSessions::LoginSessions(Database& database, const Clock& clock, Identity& identity)
    : database_(database), clock_(clock), identity_(identity), attempts_(database, clock) {
  database_.exec(
      "CREATE TABLE IF NOT EXISTS login_nonces("
      " nonce_hash TEXT PRIMARY KEY, challenge TEXT NOT NULL, created INTEGER NOT NULL,"
      " expires INTEGER NOT NULL, uid TEXT, used INTEGER NOT NULL DEFAULT 0)");
}

nlohmann::json LoginSessions::function(const FunctionCall& call) {
  const std::string action = field(call.data, "action");
  if (action == "start") {
    // The start is counted before its nonce and challenge are checked, so a malformed start still
    // uses up the caller's share; polls are not limited here.
    if (!attempts_.allowStart(attempts_.callerOf(call.request))) throw FunctionError(loginStartsLimited);
    return start(call.data);
  }
  if (action == "poll") return poll(call.data);
  throw FunctionError("Bilinmeyen giriş işlemi.");
}

nlohmann::json LoginSessions::start(const nlohmann::json& data) {
  const std::string nonce = field(data, "nonce");
  const std::string challenge = field(data, "challenge");
  if (!isLowerHex64(nonce) || !isLowerHex64(challenge)) throw FunctionError("Giriş isteği geçersiz.");
  const long long now = clock_.now();
  const bool added = database_.transaction([&] {
    // The only deletion; expires <= now counts as expired here as in every check below.
    database_.prepare("DELETE FROM login_nonces WHERE expires <= ?1").bind(1, static_cast<std::int64_t>(now)).run();
    // A nonce is registered once: whoever registers it first owns it.
    if (database_.prepare("SELECT 1 FROM login_nonces WHERE nonce_hash = ?1").bind(1, lowerSha256(nonce)).step())
      return false;
    database_.prepare("INSERT INTO login_nonces(nonce_hash, challenge, created, expires) VALUES(?1, ?2, ?3, ?4)")
        .bind(1, lowerSha256(nonce))
        .bind(2, challenge)
        .bind(3, static_cast<std::int64_t>(now))
        .bind(4, static_cast<std::int64_t>(now + nonceSeconds))
        .run();
    return true;
  });
  if (!added) throw FunctionError("Giriş isteği geçersiz.");
  return {{"expiresIn", nonceSeconds}};
}

nlohmann::json LoginSessions::poll(const nlohmann::json& data) {
  const std::string nonce = field(data, "nonce");
  const std::string verifier = field(data, "verifier");
  if (!isLowerHex64(nonce)) throw FunctionError(loginExpired);
  // The verifier's form is not checked: an empty or wrong one just fails the comparison with the
  // challenge.
  const std::string proof = lowerSha256(verifier);
  const long long now = clock_.now();
  enum class State { refused, pending, done };
  std::string uid;
  const State state = database_.transaction([&] {
    std::string challenge;
    long long expires = 0;
    {
      auto row = database_.prepare("SELECT challenge, expires, uid, used FROM login_nonces WHERE nonce_hash = ?1");
      row.bind(1, lowerSha256(nonce));
      // A used nonce is refused like an unknown one; the statement's own block ends it before the
      // UPDATE below.
      if (!row.step() || row.integer(3) != 0) return State::refused;
      challenge = row.text(0);
      expires = row.integer(1);
      uid = row.text(2);
    }
    // Whoever only read the nonce (from the browser's address or history)
    // learns nothing here, and the owner's sign-in goes on.
    if (expires <= now || !hv::equalInConstantTime(proof, challenge)) return State::refused;
    if (uid.empty()) return State::pending;
    // Kept, used, until it expires, so the nonce cannot be registered again.
    database_.prepare("UPDATE login_nonces SET used = 1 WHERE nonce_hash = ?1").bind(1, lowerSha256(nonce)).run();
    return State::done;
  });
  if (state == State::refused) throw FunctionError(loginExpired);
  if (state == State::pending) return {{"pending", true}};
  return {{"token", identity_.mintCustomToken(uid)}};
}

std::optional<long long> LoginSessions::startedAt(std::string_view nonce) {
  if (!isLowerHex64(nonce)) return std::nullopt;
  const long long now = clock_.now();
  return database_.read([&]() -> std::optional<long long> {
    auto row = database_.prepare("SELECT created, expires, uid FROM login_nonces WHERE nonce_hash = ?1");
    row.bind(1, lowerSha256(nonce));
    // Only a pending nonce has a start time: a completed or expired one gives nothing, which the
    // page answers with loginExpired.
    if (!row.step() || row.integer(1) <= now || !row.text(2).empty()) return std::nullopt;
    return row.integer(0);
  });
}

bool LoginSessions::complete(std::string_view nonce, std::string_view uid) {
  if (!isLowerHex64(nonce)) return false;
  const long long now = clock_.now();
  return database_.transaction([&] {
    {
      auto row = database_.prepare("SELECT expires, uid FROM login_nonces WHERE nonce_hash = ?1");
      row.bind(1, lowerSha256(nonce));
      // Only the first completion of a pending, unexpired nonce sets uid; any later one finds it
      // set and gets false.
      if (!row.step() || row.integer(0) <= now || !row.text(1).empty()) return false;
    }
    database_.prepare("UPDATE login_nonces SET uid = ?2 WHERE nonce_hash = ?1")
        .bind(1, lowerSha256(nonce))
        .bind(2, uid)
        .run();
    return true;
  });
}

}  // namespace halvio_cloud
