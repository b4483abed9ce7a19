/*
 * Keeps each account's notifications in one SQLite table keyed by uid and id, and exposes them
 * through the account function and a test-control route. add and addWithin upsert a row and decide
 * its read mark from the row they replace. list reads rows back newest first within a byte budget.
 * endMeetingWithin and addSupportReply are called by other services. The constructor creates the
 * table and index and adds the "ended" column, so it runs before any other method touches the
 * table.
 */
#include "notifications.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>

#include "http_json.h"
#include "random_ids.h"

namespace halvio_cloud {
namespace {

// Yields the member only when data is an object and the member is a string; any other case gives
// "", which callers treat as absent.
std::string textField(const nlohmann::json& data, const char* name) {
  if (!data.is_object()) return {};
  const auto found = data.find(name);
  return found != data.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

Notifications::Notifications(Database& database, const Clock& clock) : database_(database), clock_(clock) {
  // change_order keeps "newest first" stable within one second.
  database_.exec(
      "CREATE TABLE IF NOT EXISTS notifications("
      " uid TEXT NOT NULL, id TEXT NOT NULL, kind TEXT NOT NULL, message TEXT NOT NULL,"
      " group_name TEXT NOT NULL, room TEXT NOT NULL, read INTEGER NOT NULL, created INTEGER NOT NULL,"
      " change_order INTEGER NOT NULL, PRIMARY KEY(uid, id))");
  database_.exec("CREATE INDEX IF NOT EXISTS notifications_by_user ON notifications(uid, created, change_order)");
  // Added later: a database of an older back end gains the column.
  bool ended = false;
  // The column probe runs as a read; the ALTER runs only when "ended" is missing, so constructing
  // again on an upgraded database changes nothing.
  database_.read([&] {
    auto columns = database_.prepare("SELECT 1 FROM pragma_table_info('notifications') WHERE name = 'ended'");
    ended = columns.step();
  });
  if (!ended) database_.exec("ALTER TABLE notifications ADD COLUMN ended INTEGER NOT NULL DEFAULT 0");
}

std::string Notifications::add(const std::string& uid, const nlohmann::json& entry) {
  return database_.transaction([&] { return addWithin(uid, entry); });
}

std::string Notifications::addWithin(const std::string& uid, const nlohmann::json& entry) {
  std::string id = textField(entry, "id");
  // An empty or non-string id gets a fresh random one, so such an entry is inserted as new rather
  // than replacing one.
  if (id.empty()) id = randomLowerHex(10);
  long long created = clock_.now();
  // "createdAt" counts only as an object whose "_seconds" is an integer; a float, string or
  // missing stamp leaves the clock's now.
  if (entry.is_object()) {
    const auto stamp = entry.find("createdAt");
    if (stamp != entry.end() && stamp->is_object() && stamp->contains("_seconds") &&
        (*stamp)["_seconds"].is_number_integer())
      created = (*stamp)["_seconds"].get<long long>();
  }
  {
    auto old = database_.prepare("SELECT read, created FROM notifications WHERE uid = ?1 AND id = ?2");
    old.bind(1, uid).bind(2, id);
    // Unread when new, or when it was raised again (a new "createdAt").
    bool read = false;
    // No earlier row means unread. With an earlier row read=1, created=100, re-adding with
    // "_seconds" 100 keeps it read, while 200 makes it unread.
    if (old.step()) read = old.integer(0) != 0 && old.integer(1) == created;
    // REPLACE rewrites the whole row, and since "ended" is not listed it falls back to 0.
    // change_order is one above the maximum across all users, so rows created in the same second
    // still sort by insertion.
    database_
        .prepare("INSERT OR REPLACE INTO notifications(uid, id, kind, message, group_name, room, read, created,"
                 " change_order) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8,"
                 " (SELECT COALESCE(MAX(change_order), 0) + 1 FROM notifications))")
        .bind(1, uid)
        .bind(2, id)
        .bind(3, textField(entry, "kind"))
        .bind(4, textField(entry, "message"))
        .bind(5, textField(entry, "groupName"))
        .bind(6, textField(entry, "room"))
        .bind(7, static_cast<std::int64_t>(read ? 1 : 0))
        .bind(8, static_cast<std::int64_t>(created))
        .run();
  }
  return id;
}

nlohmann::json Notifications::list(const std::string& uid, std::size_t budget) {
  nlohmann::json entries = nlohmann::json::array();
  // used tracks the array's JSON size: two brackets, then each entry's dump plus a comma after the
  // first. With budget 50, a 40-byte first entry brings used to 42; an 11-byte second entry would
  // reach 53, so the loop stops there.
  std::size_t used = 2;  // "[]"
  if (budget < used) return entries;
  database_.read([&] {
    auto rows = database_.prepare(
        "SELECT id, kind, message, group_name, room, read, created, ended FROM notifications WHERE uid = ?1"
        " ORDER BY created DESC, change_order DESC LIMIT ?2");
    rows.bind(1, uid).bind(2, static_cast<std::int64_t>(listLimit));
    while (rows.step()) {
      nlohmann::json entry = {{"id", rows.text(0)},
                              {"kind", rows.text(1)},
                              {"message", rows.text(2)},
                              {"groupName", rows.text(3)},
                              {"room", rows.text(4)},
                              {"read", rows.integer(5) != 0},
                              {"createdAt", {{"_seconds", rows.integer(6)}}}};
      // "ended" is written only when set, so most entries carry no such key.
      if (rows.integer(7) != 0) entry["ended"] = true;
      const std::size_t size = entry.dump().size() + (entries.empty() ? 0 : 1);
      // Stops at the first entry that does not fit, even if an older, smaller one would, so the
      // list stays a contiguous run of the newest.
      if (used + size > budget) break;
      used += size;
      entries.push_back(std::move(entry));
    }
  });
  return entries;
}

void Notifications::markRead(const std::string& uid, const std::string& id) {
  database_.transaction([&] {
    database_.prepare("UPDATE notifications SET read = 1 WHERE uid = ?1 AND id = ?2").bind(1, uid).bind(2, id).run();
  });
}

void Notifications::remove(const std::string& uid, const std::string& id) {
  database_.transaction([&] {
    database_.prepare("DELETE FROM notifications WHERE uid = ?1 AND id = ?2").bind(1, uid).bind(2, id).run();
  });
}

// Matches the room's meeting rows of every user, not one uid, and marks them read as well.
void Notifications::endMeetingWithin(const std::string& room) {
  database_.prepare("UPDATE notifications SET ended = 1, read = 1 WHERE kind = 'meeting' AND room = ?1")
      .bind(1, room)
      .run();
}

void Notifications::addSupportReply(const std::string& ticketId) {
  const auto owner = database_.read([&]() -> std::optional<std::string> {
    auto row = database_.prepare("SELECT uid FROM support_tickets WHERE id = ?1");
    row.bind(1, ticketId);
    if (!row.step()) return std::nullopt;
    return row.text(0);
  });
  // A ticket with no row raises nothing.
  if (!owner) return;
  // Without "createdAt" the clock's now is used, so a later reply makes the read entry unread
  // unless it lands in the same second.
  add(*owner, {{"id", "support-" + ticketId}, {"kind", "supportReply"}});
}

void registerNotifications(Services& services) {
  const auto notifications = std::make_shared<Notifications>(services.database, services.clock);
  // An id that is not the caller's (or no text at all) matches no row: the
  // call succeeds and changes nothing, as for one already deleted.
  services.account.add("readNotification", [notifications](const AccountCall& call) {
    notifications->markRead(call.user.uid, textField(call.data, "id"));
    return nlohmann::json{{"ok", true}};
  });
  services.account.add("deleteNotification", [notifications](const AccountCall& call) {
    notifications->remove(call.user.uid, textField(call.data, "id"));
    return nlohmann::json{{"ok", true}};
  });
  services.account.addProfileSection("notifications", [notifications](const User& user, std::size_t budget) {
    return notifications->list(user.uid, budget);
  });
}

void registerNotificationControl(Routes& server, Database& database, const Clock& clock) {
  const auto notifications = std::make_shared<Notifications>(database, clock);
  // database is captured by reference, so it must outlive the server's handlers.
  server.Post("/control/notification", [notifications, &database](const httplib::Request& request,
                                                                   httplib::Response& response) {
    const auto body = jsonObjectBody(request);
    if (!body) return sendError(response, 400, "JSON object required", "INVALID_ARGUMENT");
    std::string uid = textField(*body, "uid");
    if (uid.empty()) {
      std::string email = textField(*body, "email");
      // Lowercasing is per byte with std::tolower, and the lookup is an exact match on the result.
      std::transform(email.begin(), email.end(), email.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      uid = database.read([&] {
        auto row = database.prepare("SELECT uid FROM users WHERE email = ?1");
        row.bind(1, email);
        return row.step() ? row.text(0) : std::string();
      });
    }
    if (uid.empty()) return sendError(response, 404, "no such account", "NOT_FOUND");
    // The whole body becomes the entry, so its "uid" and "email" are ignored and only the
    // notification fields are read.
    sendJson(response, 200, {{"id", notifications->add(uid, *body)}});
  });
}

}  // namespace halvio_cloud
