/*
 * Keeps local accounts in a users table and checks their passwords. Each hash or check runs inside
 * a PasswordHashing place. Callers reserve a place per caller through passwordPlace, or create and
 * authenticate reserve one themselves. None of the hashing runs inside a database read or
 * transaction: create hashes before its transaction, authenticate after its read. Every lookup by
 * e-mail first applies normalizedEmail, so create, authenticate and setBlocked agree on whose
 * address it is.
 */
#include "users.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "base/utilities.h"

namespace halvio_cloud {
namespace {

constexpr std::size_t minPasswordBytes = 8;
constexpr std::size_t maxPasswordBytes = 1024;
constexpr std::size_t maxEmailBytes = 254;
constexpr std::size_t maxNameBytes = 100;

bool plausibleEmail(const std::string& email) {
  if (email.empty() || email.size() > maxEmailBytes) return false;
  const auto at = email.find('@');
  // The address needs exactly one '@', neither first nor last: "a@b" passes, while "@b", "a@" and
  // "a@b@c" fail. The return line then refuses spaces and control bytes anywhere.
  if (at == 0 || at == std::string::npos || at != email.rfind('@') || at + 1 >= email.size()) return false;
  return std::none_of(email.begin(), email.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
}

bool printable(std::string_view text) {
  // Unlike the e-mail check, ordinary spaces pass here; only control bytes and DEL are refused.
  return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

User userFrom(Statement& row) {
  // Columns 0 to 4 must be uid, email, name, photo_url and blocked in that order, as both SELECTs
  // below list them.
  return {row.text(0), row.text(1), row.text(2), row.text(3), row.integer(4) != 0};
}

void initialiseSodium() {
  static std::once_flag once;
  // If sodium_init fails, the exception leaves the flag unset, so a later construction tries
  // again.
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  });
}

}  // namespace

namespace {

// Blanks an address picks up when copied from a web page, a chat or a
// document: a first attempt with one fails, a retyped one works.
constexpr std::string_view kPastedBlanks[] = {
    "\xC2\xA0",          // no-break space
    "\xE2\x80\x8B",      // zero-width space
    "\xE2\x80\x8C",      // zero-width non-joiner
    "\xE2\x80\x8D",      // zero-width joiner
    "\xE2\x80\xAF",      // narrow no-break space
    "\xE2\x81\xA0",      // word joiner
    "\xEF\xBB\xBF",      // byte order mark
};

// The length of the blank that starts (atEnd false) or ends text, or 0.
std::size_t blankAt(std::string_view text, bool atEnd) {
  if (text.empty()) return 0;
  const unsigned char edge = atEnd ? text.back() : text.front();
  if (std::isspace(edge)) return 1;
  for (std::string_view blank : kPastedBlanks)
    if (atEnd ? text.ends_with(blank) : text.starts_with(blank)) return blank.size();
  return 0;
}

}  // namespace

std::string normalizedEmail(std::string_view email) {
  while (std::size_t n = blankAt(email, false)) email.remove_prefix(n);
  while (std::size_t n = blankAt(email, true)) email.remove_suffix(n);
  std::string text(email);
  // Lower-casing goes byte by byte through std::tolower, so under the default C locale only A to Z
  // change and bytes of non-ASCII characters stay as they are.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

Users::Users(Database& database, const Clock& clock) : database_(database), clock_(clock) {
  initialiseSodium();
  database_.exec(
      "CREATE TABLE IF NOT EXISTS users("
      " uid TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, name TEXT NOT NULL, photo_url TEXT NOT NULL,"
      " password_hash TEXT NOT NULL, blocked INTEGER NOT NULL, created INTEGER NOT NULL)");
}

std::optional<PasswordHashing::Place> Users::passwordPlace(const std::optional<std::string>& caller, bool guessing) {
  return hashing_.reserve(caller, guessing);
}

PasswordHashing::Place Users::anyPlace() {
  auto place = hashing_.reserve(std::nullopt);
  // No free place means the queue takes no more now, and the caller gets 503 with the text asking
  // for a retry.
  if (!place) throw UserError(passwordChecksBusy, 503);
  return std::move(*place);
}

std::string Users::hashPassword(PasswordHashing::Place& place, std::string_view password) {
  return place.run([password] {
    char text[crypto_pwhash_STRBYTES];
    // The result string carries its own salt and cost settings, so passwordMatches needs nothing
    // beyond the stored text.
    if (crypto_pwhash_str(text, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
      throw std::runtime_error("password hash failed (out of memory)");
    return std::string(text);
  });
}

bool Users::passwordMatches(PasswordHashing::Place& place, const std::string& hash, std::string_view password) {
  return place.run([&hash, password] {
    // crypto_pwhash_str_verify reads the cost from the stored string, so hashes made with other
    // limits still verify.
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  });
}

User Users::create(std::string_view email, std::string_view password, std::string_view name) {
  auto place = anyPlace();
  return create(email, password, name, place);
}

User Users::create(std::string_view emailText, std::string_view password, std::string_view name,
                   PasswordHashing::Place& place) {
  const std::string email = normalizedEmail(emailText);
  // The checks run in order (e-mail, then password length, then name), and the first failure is
  // the one reported, each with 400.
  if (!plausibleEmail(email)) throw UserError("Geçerli bir e-posta adresi girin.", 400);
  if (password.size() < minPasswordBytes || password.size() > maxPasswordBytes)
    throw UserError("Parola en az 8 karakter olmalı.", 400);
  if (name.size() > maxNameBytes || !printable(name)) throw UserError("Ad en çok 100 karakter olabilir.", 400);
  User user{hv::randomHex(14), email, std::string(name), std::string(), false};
  if (user.name.empty()) user.name = email.substr(0, email.find('@'));
  // The slow hash runs before the database is taken, so it holds up no one else.
  const std::string hash = hashPassword(place, password);
  // The existence check and the insert run in one transaction, and the email column is UNIQUE as
  // well. A second account for the same address ends as false here and a 409 below.
  const bool created = database_.transaction([&] {
    if (database_.prepare("SELECT 1 FROM users WHERE email = ?1").bind(1, email).step()) return false;
    database_.prepare(
                 "INSERT INTO users(uid, email, name, photo_url, password_hash, blocked, created)"
                 " VALUES(?1, ?2, ?3, ?4, ?5, 0, ?6)")
        .bind(1, user.uid)
        .bind(2, email)
        .bind(3, user.name)
        .bind(4, user.photoUrl)
        .bind(5, hash)
        .bind(6, static_cast<std::int64_t>(clock_.now()))
        .run();
    return true;
  });
  if (!created) throw UserError("Bu e-posta adresiyle bir hesap zaten var.", 409);
  return user;
}

std::optional<User> Users::authenticate(std::string_view email, std::string_view password) {
  auto place = anyPlace();
  return authenticate(email, password, place);
}

std::optional<User> Users::authenticate(std::string_view emailText, std::string_view password,
                                        PasswordHashing::Place& place) {
  const std::string email = normalizedEmail(emailText);
  std::optional<User> user;
  std::string hash;
  database_.read([&] {
    auto row = database_.prepare(
        "SELECT uid, email, name, photo_url, blocked, password_hash FROM users WHERE email = ?1");
    row.bind(1, email);
    if (!row.step()) return;
    user = userFrom(row);
    // The hash is copied out so that the slow check below runs after the read has ended.
    hash = row.text(5);
  });
  // An overlong password fails before any hash work, whether or not the e-mail exists.
  if (password.size() > maxPasswordBytes) return std::nullopt;
  if (!user) {
    // As slow as a real check, so the answer's time does not tell which e-mails exist.
    std::call_once(absentOnce_, [&] { absentHash_ = hashPassword(place, hv::randomHex(16)); });
    passwordMatches(place, absentHash_, password);
    return std::nullopt;
  }
  if (!passwordMatches(place, hash, password)) return std::nullopt;
  // A blocked account is still returned, with blocked set; refusing it is left to the caller.
  return user;
}

bool blockedWithin(Database& database, std::string_view uid) {
  auto row = database.prepare("SELECT blocked FROM users WHERE uid = ?1");
  row.bind(1, uid);
  // A missing row and blocked = 0 both give false.
  return row.step() && row.integer(0) != 0;
}

std::optional<User> Users::byUid(std::string_view uid) {
  return database_.read([&]() -> std::optional<User> {
    auto row = database_.prepare("SELECT uid, email, name, photo_url, blocked FROM users WHERE uid = ?1");
    row.bind(1, uid);
    if (!row.step()) return std::nullopt;
    return userFrom(row);
  });
}

bool Users::setBlocked(std::string_view email, bool blocked) {
  const std::string normal = normalizedEmail(email);
  return database_.transaction([&] {
    // This SELECT decides the return value: false when no account has the normalized e-mail, and
    // nothing is updated.
    if (!database_.prepare("SELECT 1 FROM users WHERE email = ?1").bind(1, normal).step()) return false;
    database_.prepare("UPDATE users SET blocked = ?2 WHERE email = ?1")
        .bind(1, normal)
        .bind(2, static_cast<std::int64_t>(blocked ? 1 : 0))
        .run();
    return true;
  });
}

}  // namespace halvio_cloud
