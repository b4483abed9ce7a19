#pragma once
// Each account's own contact directory: its contacts (other accounts, in the
// order they were added), its groups of contacts and the accounts it blocked.
// Nothing here ever reads or changes another account's directory; the
// contact's id is the other account's uid.
//
// The meeting function's directory actions (callers signed in, not anonymous;
// each call one transaction; a field of the wrong type: requestInvalid):
//   "contacts" -> the Directory: {"contacts": [{"id", "name", "email",
//       "photoURL", "online", "blocked"}], "groups": [{"id", "name",
//       "members"}], "conversations": [...], "blocked": [{"id", "name"}]},
//       in the order things were added; names cut to nameUnits. "online":
//       the contact made an authenticated call in the last 20 s, and it has
//       not blocked the caller.
//   "addContact" {email}: blanks around it and ASCII case do not count; at
//       most additionsPerHour attempts an hour. A contact already there is
//       success.
//   "removeContact" {id}: its group memberships go with it.
//   "saveGroup" {id?, name, members}: without "id" a new group (its id in the
//       reply), else the caller's group of that id gets the name and exactly
//       these members (each a contact, once, in this order).
//   "removeGroup" {id}.
//   "moveContact" {person, group}: appended to the group unless there.
//   "blockContact" {id} / "unblockContact" {id}.
// Removals and unblocks of ids that are not there succeed. A change after
// which the caller's Directory reply would reach replyBytes is refused: a
// reply over the client's 262,144-byte cap would make every later fetch fail.
//
// The test control's POST /control/contact {"owner", "contact"} (each a uid or
// an e-mail) adds one contact directly; POST /control/block {"blocker",
// "blocked"} (uids) adds one block.
#include <httplib.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "database.h"
#include "presence.h"
#include "routes.h"
#include "services.h"

namespace halvio_cloud {

inline constexpr char contactAccountNotFound[] = "Bu e-posta adresiyle kayıtlı hesap bulunamadı.";
// An empty box (a paste whose source had already closed) is not an address
// that has no account.
inline constexpr char contactEmailMissing[] = "Kişinin e-posta adresini yazın.";
inline constexpr char contactIsSelf[] = "Kendinizi kişi olarak ekleyemezsiniz.";
inline constexpr char contactAdditionLimit[] =
    "Son bir saatte en fazla 30 kişi eklenebilir. Lütfen daha sonra yeniden deneyin.";
inline constexpr char contactNotFound[] = "Kişi bulunamadı.";
inline constexpr char contactGroupNotFound[] = "Grup bulunamadı. Kişiler listesini yenileyin.";
inline constexpr char contactGroupNameRequired[] = "Grup adı gerekli.";
inline constexpr char contactDirectoryFull[] = "Kişi listesi sınırına ulaşıldı.";

struct DirectoryLimits {
  // The whole reply body, {"result": Directory}, stays below this.
  static constexpr std::size_t replyBytes = 200'000;
  static constexpr std::size_t nameUnits = 64;       // display names, UTF-16 units
  static constexpr std::size_t groupNameUnits = 80;  // UTF-16 units
  static constexpr int additionsPerHour = 30;
  static constexpr long long hour = 60 * 60;
  static constexpr std::size_t groupIdLength = 20;
};

// The tables other pieces read too: contacts(owner, contact, position) and
// contact_blocks(blocker, blocked).
class Contacts {
 public:
  explicit Contacts(Database& database);

  // Only inside a transaction or read of the database.
  bool isContactWithin(const std::string& owner, const std::string& contact);
  bool blocksWithin(const std::string& blocker, const std::string& blocked);
  bool accountExistsWithin(const std::string& uid);
  // Adds contact to owner's contacts (once).
  void add(const std::string& owner, const std::string& contact);

 private:
  Database& database_;
};

class ContactDirectory {
 public:
  // Listens to the identity service for who is online.
  ContactDirectory(Services& services, Contacts& contacts);

  static bool isAction(std::string_view action);
  // One directory action of the signed-in `owner`; FunctionError with the
  // text for the user.
  nlohmann::json call(const std::string& owner, const std::string& action, const nlohmann::json& data);
  // The Directory as `owner` sees it now.
  nlohmann::json directory(const std::string& owner);

 private:
  // Only inside a transaction, read or snapshot. `worstCase` counts every contact
  // offline, the longer form, so the size check holds whoever comes online.
  nlohmann::json directoryWithin(const std::string& owner, bool worstCase);
  // Refuses the change just made (the caller's transaction rolls it back)
  // when it brought the reply to the limit.
  void checkSize(const std::string& owner);

  nlohmann::json addContact(const std::string& owner, const nlohmann::json& data);
  nlohmann::json saveGroup(const std::string& owner, const nlohmann::json& data);
  nlohmann::json moveContact(const std::string& owner, const nlohmann::json& data);
  nlohmann::json blockContact(const std::string& owner, const nlohmann::json& data);
  bool ownsGroup(const std::string& owner, const std::string& group);

  Database& database_;
  const Clock& clock_;
  Contacts& contacts_;
  std::shared_ptr<Presence> presence_;
};

void registerContactControl(Routes& server, Database& database);

}  // namespace halvio_cloud
