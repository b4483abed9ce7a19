/*
 * Serves the halvioMeeting function. One shared Meetings object checks the caller's account, then
 * sends each action to one of five handlers: the contact directory, the messenger, a room's chat,
 * room creation or the per-room actions. Rooms, members, client-to-account bindings and queued
 * signals live in four tables that the constructor creates. Each room and chat action first calls
 * expire, so members silent too long are removed, and rooms empty too long are deleted with their
 * signals and chat, before the request is judged. Members reach each other through signal, which
 * queues a payload for another member, and poll, which returns the room state and consumes that
 * client's queue.
 */
#include "meetings.h"

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "contacts.h"
#include "messenger.h"
#include "notifications.h"
#include "platform/platform.h"
#include "random_ids.h"
#include "utf16_cut.h"

namespace halvio_cloud {
namespace {

using nlohmann::json;

// Looks up a field without throwing. It gives null when data is not an object or lacks the name,
// so callers can tell a missing field from a present one of the wrong type.
const json* fieldOf(const json& data, const char* name) {
  if (!data.is_object()) return nullptr;
  const auto found = data.find(name);
  return found == data.end() ? nullptr : &*found;
}

// The text under name; "" when missing, also when data is no object (the
// action then is unknown); a value of another type is refused.
std::string optionalText(const json& data, const char* name) {
  return data.is_object() ? requestText(data, name) : std::string();
}

// A page's client id: a UUID in practice; any short id of safe characters.
std::string clientOf(const json& data) {
  const std::string client = optionalText(data, "client");
  // Accepts 1 to 64 characters drawn from digits, ASCII letters of either case, '-' and '_'.
  // Anything else, including an empty or missing id, is refused as an invalid request.
  if (client.empty() || client.size() > 64) throw FunctionError(requestInvalid);
  for (const char c : client) {
    const bool safe = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    if (!safe) throw FunctionError(requestInvalid);
  }
  return client;
}

// A room code is exactly 24 lower-case hex digits. Because this check runs first, a malformed code
// reads as an unknown room without any database lookup.
bool isRoomCode(const std::string& room) {
  if (room.size() != 24) return false;
  for (const char c : room)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// At most `units` UTF-16 units, never half of a surrogate pair.
std::string cutToUnits(const std::string& text, std::size_t units) {
  // Text already within the limit is returned unchanged; only longer text is cut and converted
  // back to UTF-8. For example, a 130-unit title keeps its first 120 units.
  const std::u16string wide = requestUtf16(text);
  if (wide.size() <= units) return text;
  return hv::platform::utf16ToUtf8(cutUtf16(wide, units));
}

// Holds the room logic with the contacts, notifications, directory and messenger it needs, all
// over one database. The messenger and the directory are given this object's own contacts, and the
// messenger also gets its notifications, so all of them work on the same instances.
class Meetings {
 public:
  explicit Meetings(Services& services)
      : services_(services),
        database_(services.database),
        contacts_(services.database),
        notifications_(services.database, services.clock),
        directory_(services, contacts_),
        messenger_(services.database, services.clock, contacts_, notifications_) {
    // In this schema, screen_owner '' means nobody is sharing a screen. emptied holds the time the
    // room last became empty and is 0 while it has members, which is what expire checks.
    database_.exec(
        "CREATE TABLE IF NOT EXISTS meeting_rooms(room TEXT PRIMARY KEY, title TEXT NOT NULL,"
        " conversation TEXT NOT NULL, creator TEXT NOT NULL, screen_owner TEXT NOT NULL,"
        " created INTEGER NOT NULL, emptied INTEGER NOT NULL)");
    // position orders members by arrival within a room. The key (room, client) lets one client be
    // in several rooms, but only once in each.
    database_.exec(
        "CREATE TABLE IF NOT EXISTS meeting_members(room TEXT NOT NULL, client TEXT NOT NULL, uid TEXT NOT NULL,"
        " name TEXT NOT NULL, photo TEXT NOT NULL, seen INTEGER NOT NULL, position INTEGER NOT NULL,"
        " PRIMARY KEY(room, client))");
    // Serves expire's scan for members whose seen time has grown old.
    database_.exec("CREATE INDEX IF NOT EXISTS meeting_members_by_seen ON meeting_members(seen)");
    // Records which account first used each client id; bindClient reads and fills it.
    database_.exec("CREATE TABLE IF NOT EXISTS meeting_clients(client TEXT PRIMARY KEY, uid TEXT NOT NULL)");
    // Signals wait here for their recipient's next poll, and the autoincrement id gives their
    // delivery order.
    database_.exec(
        "CREATE TABLE IF NOT EXISTS meeting_signals(id INTEGER PRIMARY KEY AUTOINCREMENT, room TEXT NOT NULL,"
        " recipient TEXT NOT NULL, sender TEXT NOT NULL, payload TEXT NOT NULL)");
    database_.exec("CREATE INDEX IF NOT EXISTS meeting_signals_by_recipient ON meeting_signals(room, recipient)");
  }

  json operator()(const FunctionCall& call) {
    // A missing or anonymous caller, and a caller without a user record, gets the login-required
    // error with status 401. Blocked accounts are refused before any action is looked at.
    if (!call.caller || call.caller->anonymous) throw FunctionError("GOOGLE_LOGIN_REQUIRED", 401);
    const auto user = services_.users.byUid(call.caller->uid);
    if (!user) throw FunctionError("GOOGLE_LOGIN_REQUIRED", 401);
    if (user->blocked) throw FunctionError(accountBlocked);
    const json& data = call.data;
    // A missing action, or data that is not an object, gives an empty action. No branch matches
    // it, so the call ends in meetingUnknownAction.
    const std::string action = optionalText(data, "action");
    // Directory and messenger actions are handed over whole. The room chat and the room actions
    // below each run inside one database transaction.
    if (ContactDirectory::isAction(action)) return directory_.call(user->uid, action, data);
    if (Messenger::handles(action)) return messenger_.call(*user, action, data);
    if (action == "chatPoll" || action == "chatSend")
      return database_.transaction([&] { return roomChat(*user, action, data); });
    if (action == "create") return create(*user, data);
    if (action == "join" || action == "poll" || action == "signal" || action == "leave" ||
        action == "share-screen" || action == "stop-screen" || action == "invite")
      return database_.transaction([&] { return inRoom(*user, action, data); });
    throw FunctionError(meetingUnknownAction);
  }

 private:
  json create(const User& user, const json& data) {
    // The title is cut before the empty check, so only a missing or empty title gets the default
    // one.
    std::string title = cutToUnits(optionalText(data, "title"), MeetingLimits::titleUnits);
    if (title.empty()) title = "Görüşme";
    const std::string conversation = optionalText(data, "conversation");
    const long long now = services_.clock.now();
    // The code made here must pass isRoomCode, or no later room action could find the room.
    const std::string room = randomLowerHex(12);
    database_.transaction([&] {
      // Stale members and rooms are cleared in the same transaction as the insert.
      expire(now);
      // A call from a chat rings the other person of that chat, as a call
      // with a contact from the meetings page does.
      const std::string callee = conversation.empty() ? std::string() : messenger_.otherParticipantWithin(user.uid, conversation);
      // created and emptied both start at now. A room nobody joins therefore counts as empty from
      // its creation, and expire deletes it emptyRoomLife seconds later.
      database_
          .prepare("INSERT INTO meeting_rooms(room, title, conversation, creator, screen_owner, created, emptied)"
                   " VALUES(?1, ?2, ?3, ?4, '', ?5, ?5)")
          .bind(1, room)
          .bind(2, title)
          .bind(3, conversation)
          .bind(4, user.uid)
          .bind(5, static_cast<std::int64_t>(now))
          .run();
      // Nobody is rung if the conversation is empty, unknown or does not include the caller,
      // because those cases give an empty callee. The callee is also not rung if it is the caller
      // or blocks the caller.
      if (!callee.empty() && callee != user.uid && !contacts_.blocksWithin(callee, user.uid))
        inviteOne(user, room, title, callee);
    });
    return {{"room", room}};
  }

  json inRoom(const User& user, const std::string& action, const json& data) {
    const long long now = services_.clock.now();
    // Running expire first means a member silent past the limit is already gone when membership
    // and the member count are checked below.
    expire(now);
    const std::string client = clientOf(data);
    const std::string room = optionalText(data, "room");
    if (!isRoomCode(room)) throw FunctionError(meetingNotFound);
    std::string title, screenOwner;
    {
      auto row = database_.prepare("SELECT title, screen_owner FROM meeting_rooms WHERE room = ?1");
      row.bind(1, room);
      // An unknown or ended room is refused before the client id is bound.
      if (!row.step()) throw FunctionError(meetingNotFound);
      title = row.text(0);
      screenOwner = row.text(1);
    }
    // Binding happens for every room action. A client id already held by another account is
    // therefore refused even for join.
    bindClient(client, user.uid);
    const bool member = isMember(room, client);
    if (action == "join") {
      // Only a newcomer is counted against the limit, so a client already in the room may rejoin a
      // full room. With 8 members present, a ninth client gets meetingFull.
      if (!member) {
        auto count = database_.prepare("SELECT COUNT(*) FROM meeting_members WHERE room = ?1");
        count.bind(1, room);
        count.step();
        if (count.integer(0) >= MeetingLimits::members) throw FunctionError(meetingFull);
      }
      // A new member gets a position one past the room's highest, which is 1 in an empty room. On
      // a conflict the row keeps its uid and position, and only name, photo and seen are
      // refreshed.
      database_
          .prepare("INSERT INTO meeting_members(room, client, uid, name, photo, seen, position)"
                   " VALUES(?1, ?2, ?3, ?4, ?5, ?6,"
                   " (SELECT COALESCE(MAX(position), 0) + 1 FROM meeting_members WHERE room = ?1))"
                   " ON CONFLICT(room, client) DO UPDATE SET name = ?4, photo = ?5, seen = ?6")
          .bind(1, room)
          .bind(2, client)
          .bind(3, user.uid)
          .bind(4, user.name)
          .bind(5, user.photoUrl)
          .bind(6, static_cast<std::int64_t>(now))
          .run();
      // Setting emptied to 0 marks the room as occupied, so expire will not end it.
      database_.prepare("UPDATE meeting_rooms SET emptied = 0 WHERE room = ?1").bind(1, room).run();
      json state = roomState(room, client);
      state["room"] = room;
      return state;
    }
    // Every other action needs the client to be a member already. Each such action also counts as
    // a sign of life for that client.
    if (!member) throw FunctionError(meetingNotMember);
    database_.prepare("UPDATE meeting_members SET seen = ?3 WHERE room = ?1 AND client = ?2")
        .bind(1, room)
        .bind(2, client)
        .bind(3, static_cast<std::int64_t>(now))
        .run();
    // poll and signal return their own replies; the remaining actions answer {"ok": true}.
    if (action == "poll") return roomState(room, client);
    if (action == "signal") return signal(room, client, data);
    if (action == "leave") {
      removeMember(room, client, now);
    } else if (action == "share-screen") {
      // Any member may take the screen, and the last one to share becomes the owner.
      database_.prepare("UPDATE meeting_rooms SET screen_owner = ?2 WHERE room = ?1").bind(1, room).bind(2, client).run();
    } else if (action == "stop-screen") {
      // Only the owning client clears the owner; a stop from any other client matches no row.
      database_.prepare("UPDATE meeting_rooms SET screen_owner = '' WHERE room = ?1 AND screen_owner = ?2")
          .bind(1, room)
          .bind(2, client)
          .run();
    } else if (action == "invite") {
      invite(user, room, title, data);
    }
    return {{"ok", true}};
  }

  // The room's chat, for a current member of the room under the caller's own client.
  json roomChat(const User& user, const std::string& action, const json& data) {
    // The chat check runs after expire, so a client that has gone silent can no longer read or
    // send.
    expire(services_.clock.now());
    const std::string client = clientOf(data);
    const std::string room = optionalText(data, "room");
    // With the uid condition, the membership row must belong to the caller's account. Any failure
    // reads as an unknown conversation.
    if (!isRoomCode(room) || !isMember(room, client, user.uid)) throw FunctionError(messengerConversationNotFound);
    if (action == "chatPoll") return messenger_.roomPollWithin(user, room);
    return messenger_.roomSendWithin(user, room, data);
  }

  // A client id belongs to the first account that used it.
  void bindClient(const std::string& client, const std::string& uid) {
    // The first account to present a client id claims it. Later calls with that id pass for the
    // same account and fail with meetingClientTaken for any other account.
    auto row = database_.prepare("SELECT uid FROM meeting_clients WHERE client = ?1");
    row.bind(1, client);
    if (row.step()) {
      if (row.text(0) != uid) throw FunctionError(meetingClientTaken);
      return;
    }
    database_.prepare("INSERT INTO meeting_clients(client, uid) VALUES(?1, ?2)").bind(1, client).bind(2, uid).run();
  }

  // With uid: only while the client is there under that account.
  bool isMember(const std::string& room, const std::string& client, const std::optional<std::string>& uid = {}) {
    // Without a uid, a client of any account counts. inRoom relies on bindClient having tied the
    // client to the caller first.
    if (!uid)
      return database_.prepare("SELECT 1 FROM meeting_members WHERE room = ?1 AND client = ?2")
          .bind(1, room)
          .bind(2, client)
          .step();
    return database_.prepare("SELECT 1 FROM meeting_members WHERE room = ?1 AND client = ?2 AND uid = ?3")
        .bind(1, room)
        .bind(2, client)
        .bind(3, *uid)
        .step();
  }

  // Members silent for too long leave; rooms empty for too long end.
  void expire(long long now) {
    // Silent members are collected first and removed only after the query ends, so the table is
    // not changed while it is being read.
    std::vector<std::pair<std::string, std::string>> silent;
    {
      auto rows = database_.prepare("SELECT room, client FROM meeting_members WHERE seen <= ?1");
      // With memberSilence 15 and now 100, a member last seen at 85 or earlier is removed.
      rows.bind(1, static_cast<std::int64_t>(now - MeetingLimits::memberSilence));
      while (rows.step()) silent.emplace_back(rows.text(0), rows.text(1));
    }
    // Removing them may empty rooms and stamp emptied with now. The room pass below then judges
    // those rooms on the new stamp, so none of them ends in this same call.
    for (const auto& [room, client] : silent) removeMember(room, client, now);
    std::vector<std::string> ended;
    {
      // The condition emptied > 0 skips occupied rooms. With emptyRoomLife 600 and now 1000, a
      // room empty since 400 or earlier ends.
      auto rows = database_.prepare("SELECT room FROM meeting_rooms WHERE emptied > 0 AND emptied <= ?1");
      rows.bind(1, static_cast<std::int64_t>(now - MeetingLimits::emptyRoomLife));
      while (rows.step()) ended.push_back(rows.text(0));
    }
    // An ending room loses its queued signals, its row and its chat messages, all in the caller's
    // transaction.
    for (const auto& room : ended) {
      database_.prepare("DELETE FROM meeting_signals WHERE room = ?1").bind(1, room).run();
      database_.prepare("DELETE FROM meeting_rooms WHERE room = ?1").bind(1, room).run();
      messenger_.forgetRoomWithin(room);
    }
  }

  void removeMember(const std::string& room, const std::string& client, long long now) {
    // Leaving drops the member, every signal it sent or was still waiting for in that room, and
    // its screen share if it held it.
    database_.prepare("DELETE FROM meeting_members WHERE room = ?1 AND client = ?2").bind(1, room).bind(2, client).run();
    database_.prepare("DELETE FROM meeting_signals WHERE room = ?1 AND (sender = ?2 OR recipient = ?2)")
        .bind(1, room)
        .bind(2, client)
        .run();
    database_.prepare("UPDATE meeting_rooms SET screen_owner = '' WHERE room = ?1 AND screen_owner = ?2")
        .bind(1, room)
        .bind(2, client)
        .run();
    // Only the departure of the last member starts the empty-room clock and ends the room's
    // meeting notifications.
    auto left = database_.prepare("SELECT COUNT(*) FROM meeting_members WHERE room = ?1");
    left.bind(1, room);
    left.step();
    if (left.integer(0) == 0) {
      database_.prepare("UPDATE meeting_rooms SET emptied = ?2 WHERE room = ?1")
          .bind(1, room)
          .bind(2, static_cast<std::int64_t>(now))
          .run();
      // The call is over: its invitations no longer read as live.
      notifications_.endMeetingWithin(room);
    }
  }

  // The room as this client sees it; the signals handed over are delivered
  // and gone.
  json roomState(const std::string& room, const std::string& client) {
    // Members are keyed by client id, each with the name and photo stored when that client joined.
    json members = json::object();
    {
      auto rows = database_.prepare(
          "SELECT client, name, photo FROM meeting_members WHERE room = ?1 ORDER BY position");
      rows.bind(1, room);
      while (rows.step()) members[rows.text(0)] = {{"name", rows.text(1)}, {"photoURL", rows.text(2)}};
    }
    json signals = json::array();
    {
      auto rows = database_.prepare(
          "SELECT id, sender, payload FROM meeting_signals WHERE room = ?1 AND recipient = ?2 ORDER BY id");
      rows.bind(1, room).bind(2, client);
      // Ids are returned as strings. Payloads are the dumps of objects that signal stored, and
      // they are parsed here without throwing.
      while (rows.step())
        signals.push_back({{"id", std::to_string(rows.integer(0))},
                           {"from", rows.text(1)},
                           {"payload", json::parse(rows.text(2), nullptr, false)}});
    }
    // Everything just read is deleted in the same transaction, so each signal reaches its
    // recipient once.
    database_.prepare("DELETE FROM meeting_signals WHERE room = ?1 AND recipient = ?2").bind(1, room).bind(2, client).run();
    std::string title, screenOwner;
    {
      auto row = database_.prepare("SELECT title, screen_owner FROM meeting_rooms WHERE room = ?1");
      row.bind(1, room);
      if (row.step()) {
        title = row.text(0);
        screenOwner = row.text(1);
      }
    }
    return {{"members", std::move(members)},
            {"signals", std::move(signals)},
            {"title", title},
            {"limit", MeetingLimits::members},
            {"screenOwner", screenOwner}};
  }

  json signal(const std::string& room, const std::string& client, const json& data) {
    const std::string to = optionalText(data, "to");
    // The recipient must be a different client that is currently a member of this room.
    if (to.empty() || to == client || !isMember(room, to)) throw FunctionError(meetingRecipientAbsent);
    const json* payload = fieldOf(data, "payload");
    if (!payload || !payload->is_object()) throw FunctionError(requestInvalid);
    // The size limit applies to the compact dump, which is exactly the text that gets stored.
    const std::string text = payload->dump();
    if (text.size() > MeetingLimits::payloadBytes) throw FunctionError(meetingSignalTooLarge);
    // A recipient in a room can hold at most MeetingLimits::waitingSignals undelivered signals. At
    // 256 waiting, the next one is refused until that recipient polls and drains its queue.
    auto waiting = database_.prepare("SELECT COUNT(*) FROM meeting_signals WHERE room = ?1 AND recipient = ?2");
    waiting.bind(1, room).bind(2, to);
    waiting.step();
    if (waiting.integer(0) >= MeetingLimits::waitingSignals) throw FunctionError(meetingSignalQueueFull);
    database_.prepare("INSERT INTO meeting_signals(room, recipient, sender, payload) VALUES(?1, ?2, ?3, ?4)")
        .bind(1, room)
        .bind(2, to)
        .bind(3, client)
        .bind(4, text)
        .run();
    return {{"ok", true}};
  }

  void invite(const User& user, const std::string& room, const std::string& title, const json& data) {
    const json* members = fieldOf(data, "members");
    if (!members || !members->is_array()) throw FunctionError(requestInvalid);
    // The cap counts every entry, including duplicates and ids that are skipped below.
    if (members->size() > MeetingLimits::invites) throw FunctionError(meetingTooManyInvites);
    std::set<std::string> invited;
    for (const auto& member : *members) {
      // A single non-string entry refuses the whole request.
      if (!member.is_string()) throw FunctionError(requestInvalid);
      const std::string uid = member.get<std::string>();
      // The caller's own uid, repeated ids and non-contacts are skipped silently.
      if (uid == user.uid || invited.count(uid) || !contacts_.isContactWithin(user.uid, uid)) continue;
      invited.insert(uid);
      inviteOne(user, room, title, uid);
    }
  }

  void inviteOne(const User& user, const std::string& room, const std::string& title, const std::string& uid) {
    // A call with one person is titled with that person's name: shown to
    // them it would name themselves, so they see who calls instead.
    // (Read here: the room's transaction holds the database.)
    auto invitee = database_.prepare("SELECT name FROM users WHERE uid = ?1");
    invitee.bind(1, uid);
    // A missing user row counts as not named, so the room title is shown.
    const bool named = invitee.step() && invitee.text(0) == title;
    // With a title A and an invitee whose name is A, the invitee sees the caller's name B. If the
    // caller has no name, the title stays.
    const std::string shown = named && !user.name.empty() ? user.name : title;
    notifications_.addWithin(uid, {{"id", "meeting-" + room}, {"kind", "meeting"}, {"groupName", shown}, {"room", room}});
  }

  Services& services_;
  Database& database_;
  Contacts contacts_;
  Notifications notifications_;
  ContactDirectory directory_;
  Messenger messenger_;
};

}  // namespace

void registerMeetings(FunctionRegistry& registry, Services& services) {
  // One object serves every call, so the tables are created once, at registration.
  const auto meetings = std::make_shared<Meetings>(services);
  registry.add("halvioMeeting", [meetings](const FunctionCall& call) { return (*meetings)(call); });
}

}  // namespace halvio_cloud
