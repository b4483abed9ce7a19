/*
 * Stores and serves one-to-one conversations and meeting-room chats in one message table. Each
 * message belongs to a thread, which is either a conversation id or "room:" plus a room code.
 * Actions arrive through call. send and forward first check the content, then deliver checks
 * blocking, counts the send against a per-minute limit, stores the message and trims the thread,
 * lists the conversation for both people and notifies the other person. A poll picks the newest
 * visible messages whose JSON fits a byte budget while the database is held, and only afterwards
 * builds the reply, including the Base64 of files. Methods ending in Within expect their caller to
 * hold the database already.
 */
#include "messenger.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "attempt_limit.h"
#include "base/utilities.h"
#include "functions.h"
#include "platform/platform.h"
#include "random_ids.h"
#include "utf16_cut.h"

namespace halvio_cloud {

using nlohmann::json;

// A conversation the caller belongs to, as conversationOf resolves it.
struct Messenger::Conversation {
  std::string id;
  std::string other;  // the participant who is not the caller
};

// A checked message body ready to store; a file carries its decoded bytes in file.
struct Messenger::Content {
  std::string kind;
  std::string value;  // the text or the sticker's name; empty for a file
  std::string name;   // the file's name; empty otherwise
  hv::Bytes file;
};

namespace {

// The only sticker names that contentOf accepts.
constexpr std::string_view stickers[] = {"wave", "smile", "heart", "party", "thumb"};
// Put before a room code to form that room's chat thread in messenger_messages.
constexpr char roomThreadPrefix[] = "room:";

// At most sendsPerMinute in any 60 seconds of the back end's clock.
constexpr AttemptTable sends{
    "SELECT COUNT(*) FROM messenger_sends WHERE uid = ?1 AND at > ?2",
    "DELETE FROM messenger_sends WHERE uid = ?1 AND at <= ?2",
    "INSERT INTO messenger_sends(uid, at) VALUES(?1, ?2)",
};

// Returns the index of c in the standard Base64 alphabet, or -1 for anything else, including '='
// and the characters '-' and '_'.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The size that strict Base64 decodes to: whole quartets of the standard
// alphabet, "=" only as the last one or two characters, and no stray bits
// under the padding (so one file has exactly one text). Nothing otherwise.
std::optional<std::size_t> strictBase64Size(std::string_view text) {
  // The length must be a whole number of quartets. An empty text passes here and reports 0, which
  // contentOf then refuses.
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two trailing '=' are counted. A third, as in "A===", is left in the data part and
  // fails the alphabet check.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::size_t data = text.size() - padding;
  for (std::size_t i = 0; i < data; ++i)
    if (base64Value(text[i]) < 0) return std::nullopt;
  // With one '=' the last data character carries 2 unused bits, and with two it carries 4. So
  // "QQ==" passes and decodes to 1 byte, while "QR==" has a stray bit and is refused.
  if (padding == 1 && (base64Value(text[data - 1]) & 0x3) != 0) return std::nullopt;
  if (padding == 2 && (base64Value(text[data - 1]) & 0xF) != 0) return std::nullopt;
  // Each quartet gives three bytes, less one per '='. For example, 8 characters ending in one '='
  // give 6 - 1 = 5 bytes.
  return text.size() / 4 * 3 - padding;
}

// A sent file's name as the recipient will be offered it: its last part only
// (after any folder and drive prefix, as either system writes them), and
// "dosya" for a name that is empty, a folder step or carries control
// characters. Cut so that no name can push its message out of every poll.
std::string fileNameOf(const std::string& sent) {
  std::u16string wide;
  // Text that is not valid UTF-8 gets the fallback name.
  if (!hv::platform::utf8ToUtf16(sent, wide)) return "dosya";
  const std::size_t slash = wide.find_last_of(u"/\\");
  // Both separators count, so "a/b\c.txt" keeps "c.txt".
  if (slash != std::u16string::npos) wide.erase(0, slash + 1);
  // A drive letter left at the front after that, as in "C:report.txt", is dropped too, leaving
  // "report.txt".
  if (wide.size() >= 2 && wide[1] == u':' &&
      ((wide[0] >= u'A' && wide[0] <= u'Z') || (wide[0] >= u'a' && wide[0] <= u'z')))
    wide.erase(0, 2);
  // Any C0 control, or any character from DEL through the C1 range, refuses the whole name, not
  // just that character.
  for (const char16_t c : wide)
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return "dosya";
  // This runs after stripping, so names such as "folder/" or "C:" end up empty and get the
  // fallback.
  if (wide.empty() || wide == u"." || wide == u"..") return "dosya";
  return hv::platform::utf16ToUtf8(cutUtf16(wide, MessengerLimits::fileNameUnits));
}

// A message id as this back end writes them; 0 (no message) for anything else.
std::int64_t messageIdOf(const std::string& text) {
  // Up to 18 digits always fits in a signed 64-bit value. "007" gives 7, while "0", "-1" or a
  // 19-digit text give 0, which callers treat as no message.
  if (text.empty() || text.size() > 18) return 0;
  std::int64_t id = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    id = id * 10 + (c - '0');
  }
  return id;
}

// The length of text as a JSON string's content when nlohmann's dump()
// writes it: UTF-8 as it stands, the two-character escapes, \u00XX for the
// other control characters.
std::size_t escapedSize(std::string_view text) {
  // Each escaped byte adds to the raw length. Quote, backslash and the five named controls become
  // two characters (+1), and other bytes below 0x20 become six (+5). Bytes from 0x80 up are
  // counted as they stand.
  std::size_t size = text.size();
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\' || byte == '\b' || byte == '\f' || byte == '\n' || byte == '\r' || byte == '\t')
      size += 1;
    else if (byte < 0x20)
      size += 5;
  }
  return size;
}

// The compact JSON text's length of a listed message, without making it:
// {"deleted":_,"id":"_","kind":"_","mine":_,"name":"_","senderName":"_","value":"_"}
std::size_t listedSize(std::string_view id, std::string_view kind, std::string_view name, std::string_view sender,
                       std::size_t valueSize, bool deleted, bool mine) {
  // The frame is every fixed character with all values empty. sizeof counts the literal's
  // terminating NUL, hence the - 1. The keys appear in sorted order, as nlohmann's default object
  // type writes them.
  static constexpr std::size_t frame =
      sizeof(R"({"deleted":,"id":"","kind":"","mine":,"name":"","senderName":"","value":""})") - 1;
  // true adds 4 characters and false adds 5. An undeleted message of one's own adds 5 + 4 = 9, and
  // an id "42" adds 2 more.
  return frame + (deleted ? 4 : 5) + (mine ? 4 : 5) + id.size() + escapedSize(kind) + escapedSize(name) +
         escapedSize(sender) + valueSize;
}

// What the recipient's notification says; never the message itself, which
// its sender may still delete for everyone.
std::string noticeOf(const std::string& senderName) { return senderName + " size mesaj gönderdi."; }

}  // namespace

Messenger::Messenger(Database& database, const Clock& clock, Contacts& contacts, Notifications& notifications)
    : database_(database), clock_(clock), contacts_(contacts), notifications_(notifications) {
  // first < second: one row per pair, whoever opened it.
  database_.exec(
      "CREATE TABLE IF NOT EXISTS messenger_conversations(id TEXT PRIMARY KEY, first TEXT NOT NULL,"
      " second TEXT NOT NULL, first_listed INTEGER NOT NULL, second_listed INTEGER NOT NULL,"
      " last_message INTEGER NOT NULL, UNIQUE(first, second))");
  // Pairs are found by first through the unique key and by second through this index, which covers
  // both sides of a pair.
  database_.exec("CREATE INDEX IF NOT EXISTS messenger_conversations_by_second ON messenger_conversations(second)");
  // thread: a conversation's id, or "room:" and a room's code. The file comes
  // last so that the other columns are read without its overflow pages.
  database_.exec(
      "CREATE TABLE IF NOT EXISTS messenger_messages(id INTEGER PRIMARY KEY AUTOINCREMENT, thread TEXT NOT NULL,"
      " sender TEXT NOT NULL, sender_name TEXT NOT NULL, kind TEXT NOT NULL, value TEXT NOT NULL,"
      " name TEXT NOT NULL, deleted INTEGER NOT NULL, file_bytes INTEGER NOT NULL, file BLOB)");
  // Polls and trimming read a thread by id through this index.
  database_.exec("CREATE INDEX IF NOT EXISTS messenger_messages_by_thread ON messenger_messages(thread, id)");
  // Holds per-user hiding for delete-for-self; the message stays visible to everyone else.
  database_.exec(
      "CREATE TABLE IF NOT EXISTS messenger_hidden(message INTEGER NOT NULL"
      " REFERENCES messenger_messages(id) ON DELETE CASCADE, uid TEXT NOT NULL, PRIMARY KEY(message, uid))");
  // Holds send times per account for the rate limit in countSend.
  database_.exec("CREATE TABLE IF NOT EXISTS messenger_sends(uid TEXT NOT NULL, at INTEGER NOT NULL)");
  database_.exec("CREATE INDEX IF NOT EXISTS messenger_sends_by_uid ON messenger_sends(uid, at)");
}

// True only for the five messenger actions. The room chat's chatPoll and chatSend are routed by
// Meetings instead.
bool Messenger::handles(const std::string& action) {
  return action == "messengerOpen" || action == "messengerPoll" || action == "messengerSend" ||
         action == "messengerDelete" || action == "messengerForward";
}

json Messenger::call(const User& caller, const std::string& action, const json& data) {
  if (action == "messengerOpen") return open(caller, data);
  if (action == "messengerPoll") return poll(caller, data);
  if (action == "messengerSend") return send(caller, data);
  if (action == "messengerDelete") return remove(caller, data);
  if (action == "messengerForward") return forward(caller, data);
  throw FunctionError(requestInvalid);
}

Messenger::Content Messenger::contentOf(const json& data) {
  Content content;
  // kind and value are required texts for every kind; for a file, value is its Base64.
  content.kind = requestText(data, "kind");
  std::string value = requestText(data, "value");
  if (content.kind == "text") {
    const std::size_t units = requestUtf16(value).size();
    // Length is measured in UTF-16 units, so a character outside the basic plane counts as 2.
    // Empty text is refused.
    if (units == 0 || units > MessengerLimits::textUnits) throw FunctionError(requestInvalid);
    content.value = std::move(value);
  } else if (content.kind == "sticker") {
    if (std::find(std::begin(stickers), std::end(stickers), value) == std::end(stickers))
      throw FunctionError(requestInvalid);
    content.value = std::move(value);
  } else if (content.kind == "file") {
    const auto size = strictBase64Size(value);
    if (!size) throw FunctionError(requestInvalid);
    // The size is checked from the text before decoding, so an oversized file is refused without
    // allocating its bytes.
    if (*size == 0 || *size > MessengerLimits::fileBytes) throw FunctionError(messengerFileLimit);
    content.name = fileNameOf(requestText(data, "name"));
    hv::base64Decode(value, content.file);
    // The decoded size must match the computed size exactly, or the request is invalid.
    if (content.file.size() != *size) throw FunctionError(requestInvalid);
  } else {
    throw FunctionError(requestInvalid);
  }
  return content;
}

Messenger::Conversation Messenger::conversationOf(const std::string& uid, const std::string& id) {
  auto row = database_.prepare("SELECT first, second FROM messenger_conversations WHERE id = ?1");
  row.bind(1, id);
  // An empty id is refused even if a row with that id existed.
  if (id.empty() || !row.step()) throw FunctionError(messengerConversationNotFound);
  std::string first = row.text(0), second = row.text(1);
  // Only a participant gets the conversation back. Anyone else sees the same not-found error as
  // for an unknown id.
  if (uid == first) return {id, std::move(second)};
  if (uid == second) return {id, std::move(first)};
  throw FunctionError(messengerConversationNotFound);
}

// Unlike conversationOf, this never throws. A non-participant or an unknown conversation gives an
// empty uid, which create treats as nobody to ring.
std::string Messenger::otherParticipantWithin(const std::string& uid, const std::string& conversation) {
  auto row = database_.prepare("SELECT first, second FROM messenger_conversations WHERE id = ?1");
  row.bind(1, conversation);
  if (conversation.empty() || !row.step()) return {};
  if (uid == row.text(0)) return row.text(1);
  if (uid == row.text(1)) return row.text(0);
  return {};
}

json Messenger::open(const User& caller, const json& data) {
  const std::string person = requestText(data, "person");
  return database_.transaction([&] {
    if (person.empty() || person == caller.uid) throw FunctionError(contactNotFound);
    // Sorting the pair makes the lookup independent of who opens it. X opening with Y and Y
    // opening with X both land on the same row.
    const auto [first, second] = std::minmax(caller.uid, person);
    std::string id;
    {
      auto row = database_.prepare("SELECT id FROM messenger_conversations WHERE first = ?1 AND second = ?2");
      row.bind(1, first).bind(2, second);
      if (row.step()) id = row.text(0);
    }
    // An existing conversation is returned without the contact checks below. The UPDATE only turns
    // on the caller's own listed flag and leaves the other side's flag as it was.
    if (!id.empty()) {
      database_
          .prepare("UPDATE messenger_conversations SET first_listed = first_listed OR first = ?2,"
                   " second_listed = second_listed OR second = ?2 WHERE id = ?1")
          .bind(1, id)
          .bind(2, caller.uid)
          .run();
      return json{{"conversation", id}};
    }
    // A new conversation needs the person to be the caller's contact and an existing account.
    if (!contacts_.isContactWithin(caller.uid, person) || !contacts_.accountExistsWithin(person))
      throw FunctionError(contactNotFound);
    id = randomLowerHex(12);
    // The new row is listed only for the opener, because (?2 = ?4) is 1 only on the caller's side.
    // The other person sees it once a message is delivered.
    database_
        .prepare("INSERT INTO messenger_conversations(id, first, second, first_listed, second_listed, last_message)"
                 " VALUES(?1, ?2, ?3, ?2 = ?4, ?3 = ?4, 0)")
        .bind(1, id)
        .bind(2, first)
        .bind(3, second)
        .bind(4, caller.uid)
        .run();
    return json{{"conversation", id}};
  });
}

json Messenger::poll(const User& caller, const json& data) {
  const std::string id = requestText(data, "conversation");
  // The reply is made after the database is free again: other callers wait
  // only for the rows.
  auto listed = database_.read([&] {
    // Participation is checked under the same read, before any row is listed.
    conversationOf(caller.uid, id);
    return listedWithin(caller.uid, id);
  });
  return {{"messages", messagesOf(std::move(listed))}};
}

json Messenger::send(const User& caller, const json& data) {
  const std::string id = requestText(data, "conversation");
  // Checked and decoded before the database is taken: other callers wait less.
  const Content content = contentOf(data);
  // The conversation is resolved inside the transaction, so a caller outside it fails before
  // anything is counted or stored.
  database_.transaction([&] { deliver(caller, conversationOf(caller.uid, id), content); });
  return {{"ok", true}};
}

json Messenger::remove(const User& caller, const json& data) {
  const std::string id = requestText(data, "conversation");
  const std::string scope = requestText(data, "scope");
  // ids must be an array of strings. Entries that are not message ids this back end writes are
  // dropped, and duplicates collapse in the set.
  const auto ids = data.find("ids");
  if (ids == data.end() || !ids->is_array()) throw FunctionError(requestInvalid);
  std::set<std::int64_t> wanted;
  for (const auto& each : *ids) {
    if (!each.is_string()) throw FunctionError(requestInvalid);
    if (const auto message = messageIdOf(each.get<std::string>())) wanted.insert(message);
  }
  // Only "everyone" and "self" are known scopes; this is checked after the ids are parsed.
  if (scope != "everyone" && scope != "self") throw FunctionError(requestInvalid);
  database_.transaction([&] {
    conversationOf(caller.uid, id);
    std::vector<std::int64_t> existing;
    bool allMine = true;
    // Ids not in this conversation are skipped, so a request reaches only this thread's messages.
    // allMine covers only the messages found.
    for (const std::int64_t message : wanted) {
      auto row = database_.prepare("SELECT sender FROM messenger_messages WHERE id = ?1 AND thread = ?2");
      row.bind(1, message).bind(2, id);
      if (!row.step()) continue;
      existing.push_back(message);
      allMine = allMine && row.text(0) == caller.uid;
    }
    // Deleting for everyone requires every found message to be the caller's. Each row stays as a
    // blank deleted marker, with its text, name and file cleared.
    if (scope == "everyone") {
      if (!allMine) throw FunctionError(messengerOnlyOwnForEveryone);
      for (const std::int64_t message : existing)
        database_
            .prepare("UPDATE messenger_messages SET deleted = 1, value = '', name = '', file = NULL, file_bytes = 0"
                     " WHERE id = ?1")
            .bind(1, message)
            .run();
    } else {
      // Hiding is repeatable: INSERT OR IGNORE keeps a second request for the same message from
      // failing on the key.
      for (const std::int64_t message : existing)
        database_.prepare("INSERT OR IGNORE INTO messenger_hidden(message, uid) VALUES(?1, ?2)")
            .bind(1, message)
            .bind(2, caller.uid)
            .run();
    }
  });
  return {{"ok", true}};
}

json Messenger::forward(const User& caller, const json& data) {
  const std::string target = requestText(data, "conversation");
  const std::string source = requestText(data, "source");
  // A malformed message id becomes 0, which matches no row and ends in messengerMessageNotFound.
  const std::int64_t message = messageIdOf(requestText(data, "message"));
  database_.transaction([&] {
    // The caller must be in both conversations. The target is resolved first, so its errors come
    // first.
    const Conversation to = conversationOf(caller.uid, target);
    conversationOf(caller.uid, source);
    Content copy;
    {
      auto row = database_.prepare(
          "SELECT m.kind, m.value, m.name, m.deleted, m.file FROM messenger_messages m WHERE m.id = ?1"
          " AND m.thread = ?2 AND NOT EXISTS (SELECT 1 FROM messenger_hidden h WHERE h.message = m.id AND h.uid = ?3)");
      row.bind(1, message).bind(2, source).bind(3, caller.uid);
      // A message hidden for the caller, or one deleted for everyone, cannot be forwarded.
      if (!row.step() || row.integer(3) != 0) throw FunctionError(messengerMessageNotFound);
      copy.kind = row.text(0);
      copy.value = row.text(1);
      copy.name = row.text(2);
      // The copied bytes decide in store whether the copy counts as a file.
      const auto file = row.blob(4);
      copy.file.assign(file.begin(), file.end());
    }
    // The copy goes through deliver like a new message: block check, rate limit, trimming and
    // notice.
    deliver(caller, to, copy);
  });
  return {{"ok", true}};
}

json Messenger::roomPollWithin(const User& caller, const std::string& room) {
  // Room chat uses the same listing as conversations, under the thread "room:" plus the code.
  // Membership is checked by the caller.
  return {{"messages", messagesOf(listedWithin(caller.uid, roomThreadPrefix + room))}};
}

json Messenger::roomSendWithin(const User& caller, const std::string& room, const json& data) {
  const Content content = contentOf(data);
  // Room messages share the sender's per-minute limit with conversation messages, but they get no
  // block check and no notification.
  countSend(caller.uid);
  // Room threads keep up to roomMessages messages, a cap separate from conversations.
  store(caller, roomThreadPrefix + room, content, MessengerLimits::roomMessages);
  return {{"ok", true}};
}

void Messenger::forgetRoomWithin(const std::string& room) {
  // Called when a room ends, so its chat is deleted with it.
  database_.prepare("DELETE FROM messenger_messages WHERE thread = ?1").bind(1, roomThreadPrefix + room).run();
}

void Messenger::deliver(const User& caller, const Conversation& conversation, const Content& content) {
  // A recipient who blocks the caller refuses the message before it is counted against the rate
  // limit.
  if (contacts_.blocksWithin(conversation.other, caller.uid)) throw FunctionError(messengerRecipientBlocks);
  countSend(caller.uid);
  const long long message = store(caller, conversation.id, content, MessengerLimits::conversationMessages);
  // From its first message on, the conversation is in both people's lists.
  database_
      .prepare("UPDATE messenger_conversations SET first_listed = 1, second_listed = 1, last_message = ?2 WHERE id = ?1")
      .bind(1, conversation.id)
      .bind(2, static_cast<std::int64_t>(message))
      .run();
  // One entry per conversation: each message makes it unread again.
  notifications_.addWithin(conversation.other, {{"id", "messenger-" + conversation.id},
                                                {"kind", "messenger"},
                                                {"message", noticeOf(caller.name)}});
}

void Messenger::countSend(const std::string& uid) {
  // Records the attempt and refuses once sendsPerMinute sends fall within the last 60 seconds of
  // the clock. The statements in sends do the counting, pruning and recording.
  if (!recordAttemptWithin(database_, sends, uid, clock_.now(), 60, MessengerLimits::sendsPerMinute))
    throw FunctionError(messengerTooManySends);
}

long long Messenger::store(const User& caller, const std::string& thread, const Content& content, long long keep) {
  // A message is stored as a file exactly when it has decoded bytes. For files value is left
  // blank, and for other kinds name is left blank.
  const bool isFile = !content.file.empty();
  {
    auto insert = database_.prepare(
        "INSERT INTO messenger_messages(thread, sender, sender_name, kind, value, name, deleted, file_bytes, file)"
        " VALUES(?1, ?2, ?3, ?4, ?5, ?6, 0, ?7, ?8)");
    insert.bind(1, thread)
        .bind(2, caller.uid)
        .bind(3, caller.name)
        .bind(4, isFile ? std::string_view("file") : std::string_view(content.kind))
        .bind(5, isFile ? std::string_view("") : std::string_view(content.value))
        .bind(6, isFile ? std::string_view(content.name) : std::string_view(""))
        .bind(7, static_cast<std::int64_t>(content.file.size()));
    // Left unbound, the file is NULL: only files have one.
    if (isFile) insert.bindBlob(8, content.file);
    insert.run();
  }
  auto last = database_.prepare("SELECT last_insert_rowid()");
  last.step();
  // The new id is read before the trimming DELETEs, which do not change last_insert_rowid. For the
  // trim, with keep 3 and ids 1 to 5, OFFSET 3 from the newest picks id 2, so ids 1 and 2 go. With
  // 3 or fewer messages the subquery is NULL and nothing is deleted.
  const long long message = last.integer(0);
  // The newest `keep` messages stay.
  database_
      .prepare("DELETE FROM messenger_messages WHERE thread = ?1 AND id <= (SELECT id FROM messenger_messages"
               " WHERE thread = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?2)")
      .bind(1, thread)
      .bind(2, static_cast<std::int64_t>(keep))
      .run();
  // Only a newly stored file can push the thread over its file budget.
  if (!isFile) return message;
  // And the newest files within filesPerChat: the oldest files go first.
  long long total = 0;
  {
    // Messages deleted for everyone have file_bytes 0, so only live files count.
    auto sum = database_.prepare("SELECT COALESCE(SUM(file_bytes), 0) FROM messenger_messages WHERE thread = ?1");
    sum.bind(1, thread);
    sum.step();
    total = sum.integer(0);
  }
  if (total <= MessengerLimits::filesPerChat) return message;
  std::vector<std::int64_t> oldest;
  {
    auto rows = database_.prepare(
        "SELECT id, file_bytes FROM messenger_messages WHERE thread = ?1 AND file_bytes > 0 ORDER BY id");
    rows.bind(1, thread);
    // Walking from the oldest file, whole messages are deleted until the remainder fits. With a
    // budget of 10 and files of 4, 4 and 6 (14 in all), only the first file goes, leaving exactly
    // 10.
    while (total > MessengerLimits::filesPerChat && rows.step()) {
      oldest.push_back(rows.integer(0));
      total -= rows.integer(1);
    }
  }
  for (const std::int64_t id : oldest)
    database_.prepare("DELETE FROM messenger_messages WHERE id = ?1").bind(1, id).run();
  return message;
}

// The newest messages whose JSON fits under pollBytes, newest first, files
// copied out of the database: what a poll needs of it while it is locked.
std::vector<Messenger::Listed> Messenger::listedWithin(const std::string& uid, const std::string& thread) {
  std::vector<Listed> newestFirst;
  // used starts at 2 for the array's brackets, and every message after the first adds 1 for its
  // comma.
  std::size_t used = 2;  // "[]"
  auto rows = database_.prepare(
      "SELECT m.id, m.sender, m.sender_name, m.kind, m.value, m.name, m.deleted, m.file_bytes"
      " FROM messenger_messages m WHERE m.thread = ?1"
      " AND NOT EXISTS (SELECT 1 FROM messenger_hidden h WHERE h.message = m.id AND h.uid = ?2) ORDER BY m.id DESC");
  rows.bind(1, thread).bind(2, uid);
  while (rows.step()) {
    // mine compares the sender with the poller. Hidden messages were already filtered out by the
    // query.
    Listed message{std::to_string(rows.integer(0)), rows.text(2), rows.text(3), rows.text(4), rows.text(5),
                   rows.integer(6) != 0, rows.text(1) == uid, {}};
    const auto fileBytes = static_cast<std::size_t>(rows.integer(7));
    // A file's Base64 needs no escaping: its length is known before it is made.
    const std::size_t valueSize = fileBytes > 0 ? (fileBytes + 2) / 3 * 4 : escapedSize(message.value);
    const std::size_t size =
        listedSize(message.id, message.kind, message.name, message.senderName, valueSize, message.deleted,
                   message.mine) +
        (newestFirst.empty() ? 0 : 1);
    // The first message that would reach pollBytes stops the listing, so older messages are left
    // out even if they are smaller. Using >= keeps the total strictly below the limit.
    if (used + size >= MessengerLimits::pollBytes) break;
    used += size;
    // File bytes are fetched only for messages that fit, one row at a time.
    if (fileBytes > 0) {
      auto file = database_.prepare("SELECT file FROM messenger_messages WHERE id = ?1");
      file.bind(1, rows.integer(0));
      if (file.step()) {
        const auto bytes = file.blob(0);
        message.file.assign(bytes.begin(), bytes.end());
      }
    }
    newestFirst.push_back(std::move(message));
  }
  return newestFirst;
}

// Reverses the list into oldest-first order and only now Base64-encodes the files, after the
// database hold has ended.
json Messenger::messagesOf(std::vector<Listed> newestFirst) {
  json messages = json::array();
  messages.get_ref<json::array_t&>().reserve(newestFirst.size());
  for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it) {
    if (!it->file.empty()) it->value = hv::base64Encode(it->file);
    messages.push_back({{"id", std::move(it->id)},
                        {"senderName", std::move(it->senderName)},
                        {"kind", std::move(it->kind)},
                        {"value", std::move(it->value)},
                        {"name", std::move(it->name)},
                        {"deleted", it->deleted},
                        {"mine", it->mine}});
  }
  return messages;
}

// Lists the conversations shown to uid, most recently messaged first. Conversations without
// messages have last_message 0, so they come last, newest created first.
json messengerConversationsWithin(Database& database, const std::string& uid) {
  json conversations = json::array();
  // The LEFT JOIN keeps a conversation whose other person has no user row, giving it an empty name
  // and photo.
  auto rows = database.prepare(
      "SELECT c.id, CASE WHEN c.first = ?1 THEN c.second ELSE c.first END, COALESCE(u.name, ''),"
      " COALESCE(u.photo_url, '') FROM messenger_conversations c"
      " LEFT JOIN users u ON u.uid = (CASE WHEN c.first = ?1 THEN c.second ELSE c.first END)"
      " WHERE (c.first = ?1 AND c.first_listed) OR (c.second = ?1 AND c.second_listed)"
      " ORDER BY c.last_message DESC, c.rowid DESC");
  rows.bind(1, uid);
  // "id" is the other person's uid, and "conversation" is the conversation's own id.
  while (rows.step())
    conversations.push_back(
        {{"id", rows.text(1)}, {"conversation", rows.text(0)}, {"name", rows.text(2)}, {"photoURL", rows.text(3)}});
  return conversations;
}

}  // namespace halvio_cloud
