/*
 * Keeps each account's contacts, groups and blocks in SQLite tables and answers the directory
 * actions of the meeting function. Contacts holds small lookups and one insert that other pieces
 * use inside their own transactions. ContactDirectory::call routes each action to a handler, and
 * each handler changes the tables inside one database_.transaction. Every change that can grow the
 * reply ends with checkSize, which rebuilds the whole directory in its longest form and throws to
 * roll the change back when it is too large. Reads of the directory run in a snapshot, and the
 * online flags come from a Presence object fed by the identity service.
 */
#include "contacts.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "attempt_limit.h"
#include "http_json.h"
#include "messenger.h"
#include "users.h"
#include "platform/platform.h"
#include "random_ids.h"
#include "utf16_cut.h"

namespace halvio_cloud {
namespace {

using nlohmann::json;

// At most `units` UTF-16 units, never half of a surrogate pair. Stored names
// were checked when they were made; one that is not UTF-8 shows as empty.
std::string cutToUnits(const std::string& text, std::size_t units) {
  // A UTF-8 text never has more UTF-16 units than bytes.
  if (text.size() <= units) return text;
  std::u16string wide;
  if (!hv::platform::utf8ToUtf16(text, wide)) return {};
  // A multibyte text can be longer in bytes yet still fit: 40 two-byte letters are 80 bytes but
  // only 40 units, so with a limit of 64 units it comes back whole and unconverted.
  if (wide.size() <= units) return text;
  return hv::platform::utf16ToUtf8(cutUtf16(wide, units));
}

// Nothing but white space (Unicode's White_Space characters).
bool isBlank(const std::u16string& text) {
  // An empty text counts as blank, because all_of is true when there are no characters, so
  // saveGroup refuses an empty name with the same error as a name made only of spaces.
  return std::all_of(text.begin(), text.end(), [](char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
  });
}

// The compact dump replaces invalid UTF-8 instead of throwing. The 11 added bytes are the 10 of
// {"result": plus the closing brace.
std::size_t replySize(const json& directory) {
  // {"result":<directory>}
  return directory.dump(-1, ' ', false, json::error_handler_t::replace).size() + 11;
}

// Every processed "addContact", found or not: the limit also keeps anyone
// from trying e-mail after e-mail to learn who has an account.
constexpr AttemptTable additions{
    "SELECT COUNT(*) FROM contact_additions WHERE owner = ?1 AND at > ?2",
    "DELETE FROM contact_additions WHERE owner = ?1 AND at <= ?2",
    "INSERT INTO contact_additions(owner, at) VALUES(?1, ?2)",
};

}  // namespace

// The primary keys make each (owner, contact) and (blocker, blocked) pair unique; the INSERT OR
// IGNORE statements in add and in the block route rely on this.
Contacts::Contacts(Database& database) : database_(database) {
  database_.exec(
      "CREATE TABLE IF NOT EXISTS contacts(owner TEXT NOT NULL, contact TEXT NOT NULL, position INTEGER NOT NULL,"
      " PRIMARY KEY(owner, contact))");
  // Rows keep their insertion order in the rowid.
  database_.exec(
      "CREATE TABLE IF NOT EXISTS contact_blocks(blocker TEXT NOT NULL, blocked TEXT NOT NULL,"
      " PRIMARY KEY(blocker, blocked))");
  // This index lets directoryWithin find who blocks the owner without scanning every block.
  database_.exec("CREATE INDEX IF NOT EXISTS contact_blocks_by_blocked ON contact_blocks(blocked, blocker)");
}

bool Contacts::isContactWithin(const std::string& owner, const std::string& contact) {
  return database_.prepare("SELECT 1 FROM contacts WHERE owner = ?1 AND contact = ?2")
      .bind(1, owner)
      .bind(2, contact)
      .step();
}

bool Contacts::blocksWithin(const std::string& blocker, const std::string& blocked) {
  return database_.prepare("SELECT 1 FROM contact_blocks WHERE blocker = ?1 AND blocked = ?2")
      .bind(1, blocker)
      .bind(2, blocked)
      .step();
}

bool Contacts::accountExistsWithin(const std::string& uid) {
  return database_.prepare("SELECT 1 FROM users WHERE uid = ?1").bind(1, uid).step();
}

// The position is one more than the owner's highest: an owner with positions 1 to 3 gets 4, and a
// first contact gets 1. OR IGNORE leaves an existing pair and its position unchanged. The
// transaction keeps the MAX subquery and the insert together.
void Contacts::add(const std::string& owner, const std::string& contact) {
  database_.transaction([&] {
    database_
        .prepare(
            "INSERT OR IGNORE INTO contacts(owner, contact, position)"
            " VALUES(?1, ?2, (SELECT COALESCE(MAX(position), 0) + 1 FROM contacts WHERE owner = ?1))")
        .bind(1, owner)
        .bind(2, contact)
        .run();
  });
}

ContactDirectory::ContactDirectory(Services& services, Contacts& contacts)
    : database_(services.database),
      clock_(services.clock),
      contacts_(contacts),
      presence_(std::make_shared<Presence>(services.clock)) {
  // This index is on the contacts table, which the Contacts constructor creates, so that Contacts
  // object must be built first.
  database_.exec("CREATE INDEX IF NOT EXISTS contacts_in_order ON contacts(owner, position)");
  database_.exec(
      "CREATE TABLE IF NOT EXISTS contact_groups(owner TEXT NOT NULL, id TEXT NOT NULL, name TEXT NOT NULL,"
      " position INTEGER NOT NULL, PRIMARY KEY(owner, id))");
  database_.exec(
      "CREATE TABLE IF NOT EXISTS contact_group_members(owner TEXT NOT NULL, group_id TEXT NOT NULL,"
      " contact TEXT NOT NULL, position INTEGER NOT NULL, PRIMARY KEY(owner, group_id, contact))");
  database_.exec(
      "CREATE INDEX IF NOT EXISTS contact_group_members_by_contact ON contact_group_members(owner, contact)");
  database_.exec(
      "CREATE INDEX IF NOT EXISTS contact_group_members_in_order ON contact_group_members(owner, group_id, position)");
  database_.exec("CREATE TABLE IF NOT EXISTS contact_additions(owner TEXT NOT NULL, at INTEGER NOT NULL)");
  database_.exec("CREATE INDEX IF NOT EXISTS contact_additions_by_owner ON contact_additions(owner, at)");
  // The callback captures the shared Presence rather than this, so it stays usable for as long as
  // the identity service keeps it. Anonymous callers are never marked as seen.
  services.identity.onAuthenticated([presence = presence_](const Caller& caller) {
    if (!caller.anonymous) presence->seen(caller.uid);
  });
}

bool ContactDirectory::isAction(std::string_view action) {
  return action == "contacts" || action == "addContact" || action == "removeContact" || action == "saveGroup" ||
         action == "removeGroup" || action == "moveContact" || action == "blockContact" || action == "unblockContact";
}

// The actions that parse their own fields return early. The three that remain each take one "id"
// and only delete rows, so an id that is not there changes nothing and still answers ok.
json ContactDirectory::call(const std::string& owner, const std::string& action, const json& data) {
  if (action == "contacts") return directory(owner);
  if (action == "addContact") return addContact(owner, data);
  if (action == "saveGroup") return saveGroup(owner, data);
  if (action == "moveContact") return moveContact(owner, data);
  if (action == "blockContact") return blockContact(owner, data);
  const std::string id = requestText(data, "id");
  database_.transaction([&] {
    // A removed contact's group memberships go in the same transaction, so no group lists someone
    // who is no longer a contact.
    if (action == "removeContact") {
      database_.prepare("DELETE FROM contacts WHERE owner = ?1 AND contact = ?2").bind(1, owner).bind(2, id).run();
      database_.prepare("DELETE FROM contact_group_members WHERE owner = ?1 AND contact = ?2")
          .bind(1, owner)
          .bind(2, id)
          .run();
    } else if (action == "removeGroup") {
      database_.prepare("DELETE FROM contact_group_members WHERE owner = ?1 AND group_id = ?2")
          .bind(1, owner)
          .bind(2, id)
          .run();
      database_.prepare("DELETE FROM contact_groups WHERE owner = ?1 AND id = ?2").bind(1, owner).bind(2, id).run();
    } else if (action == "unblockContact") {
      database_.prepare("DELETE FROM contact_blocks WHERE blocker = ?1 AND blocked = ?2")
          .bind(1, owner)
          .bind(2, id)
          .run();
    } else {
      // Any other action name ends here; the throw rolls back the empty transaction.
      throw FunctionError(requestInvalid);
    }
  });
  return {{"ok", true}};
}

json ContactDirectory::directory(const std::string& owner) {
  // The longest answer of the directory: built beside writers and other
  // readers rather than holding the database to itself.
  return database_.snapshot([&] { return directoryWithin(owner, false); });
}

json ContactDirectory::directoryWithin(const std::string& owner, bool worstCase) {
  // Blocks are few next to contacts: two small reads instead of two lookups
  // per contact.
  json blocked = json::array();
  // blockedByOwner sets each contact's "blocked" flag, and blockingOwner hides the online state of
  // accounts that blocked the owner.
  std::unordered_set<std::string> blockedByOwner, blockingOwner;
  {
    // A blocked account that was deleted stays listed, so it can be unblocked.
    auto rows = database_.prepare(
        "SELECT b.blocked, COALESCE(u.name, '') FROM contact_blocks b LEFT JOIN users u ON u.uid = b.blocked"
        " WHERE b.blocker = ?1 ORDER BY b.rowid");
    rows.bind(1, owner);
    while (rows.step()) {
      blockedByOwner.insert(rows.text(0));
      blocked.push_back({{"id", rows.text(0)}, {"name", cutToUnits(rows.text(1), DirectoryLimits::nameUnits)}});
    }
  }
  {
    auto rows = database_.prepare("SELECT blocker FROM contact_blocks WHERE blocked = ?1");
    rows.bind(1, owner);
    while (rows.step()) blockingOwner.insert(rows.text(0));
  }
  json contacts = json::array();
  {
    struct Row {
      std::string uid, name, email, photo;
    };
    std::vector<Row> found;
    std::vector<std::string> uids;
    // The inner JOIN leaves out contacts whose account row is gone, unlike the LEFT JOIN of the
    // blocked list.
    auto rows = database_.prepare(
        "SELECT c.contact, u.name, u.email, u.photo_url FROM contacts c JOIN users u ON u.uid = c.contact"
        " WHERE c.owner = ?1 ORDER BY c.position");
    rows.bind(1, owner);
    while (rows.step()) {
      uids.push_back(rows.text(0));
      found.push_back({rows.text(0), rows.text(1), rows.text(2), rows.text(3)});
    }
    // One look at who is online for the whole list, not a lock per contact.
    const auto online = worstCase ? std::vector<bool>(uids.size(), false) : presence_->online(uids);
    for (std::size_t i = 0; i < found.size(); ++i) {
      auto& row = found[i];
      json contact = json::object();
      // A contact who blocked the owner is always shown offline.
      contact["online"] = online[i] && !blockingOwner.contains(row.uid);
      contact["blocked"] = blockedByOwner.contains(row.uid);
      // The uid is moved only after both flags have read it.
      contact["id"] = std::move(row.uid);
      contact["name"] = cutToUnits(row.name, DirectoryLimits::nameUnits);
      contact["email"] = std::move(row.email);
      contact["photoURL"] = std::move(row.photo);
      contacts.push_back(std::move(contact));
    }
  }
  json groups = json::array();
  {
    // Member rows arrive sorted by group, then by position, so each list keeps its saved order.
    std::unordered_map<std::string, json> members;
    auto memberRows = database_.prepare(
        "SELECT group_id, contact FROM contact_group_members WHERE owner = ?1 ORDER BY group_id, position");
    memberRows.bind(1, owner);
    while (memberRows.step()) {
      auto& list = members[memberRows.text(0)];
      // operator[] creates a null value for a new group id, and it is turned into an array before
      // the first push.
      if (list.is_null()) list = json::array();
      list.push_back(json(memberRows.text(1)));
    }
    auto rows = database_.prepare("SELECT id, name FROM contact_groups WHERE owner = ?1 ORDER BY position");
    rows.bind(1, owner);
    while (rows.step()) {
      std::string id = rows.text(0);
      const auto found = members.find(id);
      // A group with no member rows gets an empty array. Moving the list out is enough because
      // (owner, id) is the primary key, so each id is visited once.
      json list = found == members.end() ? json::array() : std::move(found->second);
      groups.push_back({{"id", std::move(id)}, {"name", rows.text(1)}, {"members", std::move(list)}});
    }
  }
  // The conversations are read by the same transaction or snapshot, so the whole reply reflects
  // one state.
  return {{"contacts", std::move(contacts)},
          {"groups", std::move(groups)},
          {"conversations", messengerConversationsWithin(database_, owner)},
          {"blocked", std::move(blocked)}};
}

void ContactDirectory::checkSize(const std::string& owner) {
  // The directory is built inside the current transaction, so it includes the change just made.
  // The test is >=: a reply of 199,999 bytes passes and one of 200,000 is refused.
  if (replySize(directoryWithin(owner, true)) >= DirectoryLimits::replyBytes) throw FunctionError(contactDirectoryFull);
}

bool ContactDirectory::ownsGroup(const std::string& owner, const std::string& group) {
  return database_.prepare("SELECT 1 FROM contact_groups WHERE owner = ?1 AND id = ?2")
      .bind(1, owner)
      .bind(2, group)
      .step();
}

json ContactDirectory::addContact(const std::string& owner, const json& data) {
  const std::string email = normalizedEmail(requestText(data, "email"));
  const long long now = clock_.now();
  // The attempt is kept even when the addition is refused, so the refusal
  // travels out of the transaction as a text rather than as an exception.
  const std::optional<std::string> refusal = database_.transaction([&]() -> std::optional<std::string> {
    // This check comes first, so lookups of e-mails that have no account count toward the hourly
    // limit too.
    if (!recordAttemptWithin(database_, additions, owner, now, DirectoryLimits::hour,
                             DirectoryLimits::additionsPerHour))
      return contactAdditionLimit;
    std::string contact;
    {
      auto account = database_.prepare("SELECT uid FROM users WHERE email = ?1");
      account.bind(1, email);
      // The empty case is tested only after the attempt check, so an empty box also uses one of
      // the hour's attempts.
      if (email.empty()) return contactEmailMissing;
      if (!account.step()) return contactAccountNotFound;
      contact = account.text(0);
    }
    if (contact == owner) return contactIsSelf;
    // An existing contact counts as success, with no insert and no size check.
    if (contacts_.isContactWithin(owner, contact)) return std::nullopt;
    // The savepoint lets a refused insert be undone while the recorded attempt stays, and the
    // outer transaction still commits.
    database_.exec("SAVEPOINT contact_addition");
    try {
      database_
          .prepare(
              "INSERT INTO contacts(owner, contact, position)"
              " VALUES(?1, ?2, (SELECT COALESCE(MAX(position), 0) + 1 FROM contacts WHERE owner = ?1))")
          .bind(1, owner)
          .bind(2, contact)
          .run();
      checkSize(owner);
    } catch (const FunctionError& refused) {
      // ROLLBACK TO undoes the insert but leaves the savepoint open, and RELEASE then closes it.
      database_.exec("ROLLBACK TO contact_addition");
      database_.exec("RELEASE contact_addition");
      return std::string(refused.what());
    }
    database_.exec("RELEASE contact_addition");
    return std::nullopt;
  });
  // The refusal is thrown only after the transaction has committed, so the attempt row is kept.
  if (refusal) throw FunctionError(*refusal);
  return {{"ok", true}};
}

json ContactDirectory::saveGroup(const std::string& owner, const json& data) {
  if (!data.is_object()) throw FunctionError(requestInvalid);
  const auto idField = data.find("id");
  // When "id" is missing or null, a new group is created; any other value is read as the id of an
  // existing group.
  const bool creating = idField == data.end() || idField->is_null();
  std::string id = creating ? std::string() : requestText(data, "id");
  const std::string name = requestText(data, "name");
  const std::u16string wideName = requestUtf16(name);
  if (isBlank(wideName)) throw FunctionError(contactGroupNameRequired);
  // The name's length is counted in UTF-16 units: 80 units pass and 81 are refused.
  if (wideName.size() > DirectoryLimits::groupNameUnits) throw FunctionError(requestInvalid);
  std::vector<std::string> members;
  if (const auto found = data.find("members"); found != data.end() && !found->is_null()) {
    if (!found->is_array()) throw FunctionError(requestInvalid);
    std::set<std::string> seen;
    for (const auto& member : *found) {
      // Non-string members and repeated ones are refused: ["a","a"] fails on the second "a".
      if (!member.is_string() || !seen.insert(member.get<std::string>()).second)
        throw FunctionError(requestInvalid);
      members.push_back(member.get<std::string>());
    }
  }
  database_.transaction([&] {
    if (creating) {
      id = randomAlphanumeric(DirectoryLimits::groupIdLength);
      database_
          .prepare(
              "INSERT INTO contact_groups(owner, id, name, position)"
              " VALUES(?1, ?2, ?3, (SELECT COALESCE(MAX(position), 0) + 1 FROM contact_groups WHERE owner = ?1))")
          .bind(1, owner)
          .bind(2, id)
          .bind(3, name)
          .run();
    } else {
      // The ownership check turns someone else's id into contactGroupNotFound, not a silent update
      // of no rows.
      if (!ownsGroup(owner, id)) throw FunctionError(contactGroupNotFound);
      database_.prepare("UPDATE contact_groups SET name = ?3 WHERE owner = ?1 AND id = ?2")
          .bind(1, owner)
          .bind(2, id)
          .bind(3, name)
          .run();
      // The member list is replaced entirely and rewritten with positions 1 to n in request order.
      database_.prepare("DELETE FROM contact_group_members WHERE owner = ?1 AND group_id = ?2")
          .bind(1, owner)
          .bind(2, id)
          .run();
    }
    std::int64_t position = 0;
    for (const auto& member : members) {
      // A non-contact among the members throws, which rolls back the new group or the rename as
      // well.
      if (!contacts_.isContactWithin(owner, member)) throw FunctionError(contactNotFound);
      database_.prepare("INSERT INTO contact_group_members(owner, group_id, contact, position) VALUES(?1, ?2, ?3, ?4)")
          .bind(1, owner)
          .bind(2, id)
          .bind(3, member)
          .bind(4, ++position)
          .run();
    }
    checkSize(owner);
  });
  return {{"id", id}};
}

json ContactDirectory::moveContact(const std::string& owner, const json& data) {
  const std::string person = requestText(data, "person");
  const std::string group = requestText(data, "group");
  database_.transaction([&] {
    if (!contacts_.isContactWithin(owner, person)) throw FunctionError(contactNotFound);
    if (!ownsGroup(owner, group)) throw FunctionError(contactGroupNotFound);
    // Already a member: the request succeeds without a change or a size check.
    if (database_.prepare("SELECT 1 FROM contact_group_members WHERE owner = ?1 AND group_id = ?2 AND contact = ?3")
            .bind(1, owner)
            .bind(2, group)
            .bind(3, person)
            .step())
      return;
    database_
        .prepare(
            "INSERT INTO contact_group_members(owner, group_id, contact, position) VALUES(?1, ?2, ?3,"
            " (SELECT COALESCE(MAX(position), 0) + 1 FROM contact_group_members WHERE owner = ?1 AND group_id = ?2))")
        .bind(1, owner)
        .bind(2, group)
        .bind(3, person)
        .run();
    checkSize(owner);
  });
  return {{"ok", true}};
}

json ContactDirectory::blockContact(const std::string& owner, const json& data) {
  const std::string id = requestText(data, "id");
  database_.transaction([&] {
    // Any other account may be blocked: also one that only wrote to the caller.
    if (id == owner || !contacts_.accountExistsWithin(id)) throw FunctionError(contactNotFound);
    // Blocking again is success and changes nothing.
    if (contacts_.blocksWithin(owner, id)) return;
    database_.prepare("INSERT INTO contact_blocks(blocker, blocked) VALUES(?1, ?2)").bind(1, owner).bind(2, id).run();
    checkSize(owner);
  });
  return {{"ok", true}};
}

void registerContactControl(Routes& server, Database& database) {
  const auto contacts = std::make_shared<Contacts>(database);
  // The shared Contacts object stays alive through the capture; database is captured by reference
  // and must outlive the route.
  server.Post("/control/contact", [contacts, &database](const httplib::Request& request, httplib::Response& response) {
    const auto body = jsonObjectBody(request);
    if (!body) return sendError(response, 400, "JSON object required", "INVALID_ARGUMENT");
    // A uid as it stands, or the account of an e-mail.
    const auto account = [&](const char* name) {
      const auto found = body->find(name);
      if (found == body->end() || !found->is_string()) return std::string();
      std::string value = found->get<std::string>();
      std::string email = value;
      // Only ASCII letters are lowered, one byte at a time. The e-mail match is tried first, and
      // then the raw value is tried as a uid.
      std::transform(email.begin(), email.end(), email.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return database.read([&] {
        auto byEmail = database.prepare("SELECT uid FROM users WHERE email = ?1");
        byEmail.bind(1, email);
        if (byEmail.step()) return byEmail.text(0);
        auto byUid = database.prepare("SELECT uid FROM users WHERE uid = ?1");
        byUid.bind(1, value);
        return byUid.step() ? byUid.text(0) : std::string();
      });
    };
    const std::string owner = account("owner");
    const std::string contact = account("contact");
    // If either account is unknown, nothing is added.
    if (owner.empty() || contact.empty()) return sendError(response, 404, "no such account", "NOT_FOUND");
    contacts->add(owner, contact);
    sendJson(response, 200, nlohmann::json::object());
  });
  // The table is the contacts' own, made when `contacts` above was.
  server.Post("/control/block", [&database](const httplib::Request& request, httplib::Response& response) {
    const auto body = jsonObjectBody(request);
    if (!body || !(*body)["blocker"].is_string() || !(*body)["blocked"].is_string())
      return sendError(response, 400, "blocker and blocked required", "INVALID_ARGUMENT");
    database.transaction([&] {
      // OR IGNORE makes a repeated block a success with no change.
      database.prepare("INSERT OR IGNORE INTO contact_blocks(blocker, blocked) VALUES(?1, ?2)")
          .bind(1, (*body)["blocker"].get<std::string>())
          .bind(2, (*body)["blocked"].get<std::string>())
          .run();
    });
    sendJson(response, 200, json::object());
  });
}

}  // namespace halvio_cloud
