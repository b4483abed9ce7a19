#pragma once
// The local accounts that stand in for the identity provider's users: e-mail,
// display name, photo address, a blocked flag, and the password only as a
// salted slow hash (libsodium's crypto_pwhash, Argon2id). The uid is what the
// identity service and every function know the user by.
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "clock.h"
#include "database.h"
#include "password_hashing.h"

namespace halvio_cloud {

struct User {
  std::string uid;
  std::string email;
  std::string name;
  std::string photoUrl;
  bool blocked = false;
};

// A refusal whose text can be shown to the person who caused it.
class UserError : public std::runtime_error {
 public:
  UserError(const std::string& message, int httpStatus) : std::runtime_error(message), httpStatus_(httpStatus) {}
  int httpStatus() const { return httpStatus_; }

 private:
  int httpStatus_;
};

// The answer when more passwords wait to be checked than the server takes
// at once (HTTP 503); a try a few seconds later goes through.
inline constexpr char passwordChecksBusy[] =
    "Sunucu şu anda çok yoğun. Lütfen birkaç saniye sonra yeniden deneyin.";

// The answer to every request of an account an administrator has blocked.
inline constexpr char accountBlocked[] = "Hesabınız yönetici tarafından engellendi.";

// An e-mail as accounts are stored under it: without the blanks around it,
// in ASCII lower case.
std::string normalizedEmail(std::string_view email);

// Whether the account with this uid is blocked (false when there is none);
// only inside a transaction or read of the database.
bool blockedWithin(Database& database, std::string_view uid);

class Users {
 public:
  Users(Database& database, const Clock& clock);

  // A place in the password hashes' queue for this caller (see
  // PasswordHashing), after its turn in their line, where a caller that has
  // been `guessing` (wrong passwords lately) waits behind the others;
  // nothing when the server takes no more checks now.
  std::optional<PasswordHashing::Place> passwordPlace(const std::optional<std::string>& caller,
                                                      bool guessing = false);

  // Creates an account; UserError for an unusable e-mail, name or password,
  // or an e-mail that already has an account. Without a place of the
  // caller's, both this and authenticate take one for no particular caller
  // and throw UserError(passwordChecksBusy, 503) when there is none.
  User create(std::string_view email, std::string_view password, std::string_view name);
  User create(std::string_view email, std::string_view password, std::string_view name,
              PasswordHashing::Place& place);
  // The account whose password this is; nothing otherwise (an unknown e-mail
  // takes as long as a wrong password).
  std::optional<User> authenticate(std::string_view email, std::string_view password);
  std::optional<User> authenticate(std::string_view email, std::string_view password, PasswordHashing::Place& place);
  std::optional<User> byUid(std::string_view uid);
  // Sets the blocked flag; false when no account has that e-mail.
  bool setBlocked(std::string_view email, bool blocked);

 private:
  PasswordHashing::Place anyPlace();
  std::string hashPassword(PasswordHashing::Place& place, std::string_view password);
  bool passwordMatches(PasswordHashing::Place& place, const std::string& hash, std::string_view password);

  Database& database_;
  const Clock& clock_;
  // Each hash takes 64 MiB for a moment: a few at a time are enough. Two
  // more may wait, each holding a request worker meanwhile, so that a check
  // let in waits for at most one hash on each thread before its own. One
  // place per address: a person has one password checked at a time. Twelve
  // more requests may wait for a place, one per address: with the four
  // places that is half of the server's workers, so a flood of checks leaves
  // the other half to every other request. A wait ends after 5 s, the time
  // of dozens of hashes: a person ahead of the flood in the line has a place
  // long before.
  PasswordHashing hashing_{2, 2, 1, {12, std::chrono::seconds(5)}, clock_};
  std::once_flag absentOnce_;
  std::string absentHash_;  // compared against for unknown e-mails
};

}  // namespace halvio_cloud
