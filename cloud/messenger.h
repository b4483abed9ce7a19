#pragma once
// The messenger of halvioMeeting: one-to-one conversations and the chat of a
// meeting room. Files travel inline as Base64 "value" both ways and are kept
// decoded as BLOBs, never as files named by their senders.
//
//   "messengerOpen" {person} -> {"conversation"}: one conversation per pair;
//       opened for one of the caller's contacts or someone the caller already
//       has a conversation with, else "Kişi bulunamadı.". It shows in the
//       opener's "conversations" at once, in the other's with its first message.
//   "messengerPoll" {conversation} -> {"messages": [...]}: the newest that fit
//       under pollBytes of JSON, oldest first, less those the caller hid.
//   "messengerSend" {conversation, kind, value, name}: see Content below; the
//       recipient gets the unread "messenger" notification of the conversation.
//   "messengerDelete" {conversation, ids, scope}: "everyone" only when every
//       listed id that exists is the caller's (value, name and file erased,
//       "deleted" kept); "self" hides them from the caller only.
//   "messengerForward" {conversation, source, message}: a visible, undeleted
//       message of source copied into conversation as the caller's, as a send.
//   Room chat ("chatPoll", "chatSend" {room, client}) is answered here once
//   the meeting function has found the caller a current member of the room.
//
// Message: {"id", "senderName", "kind", "value", "name", "deleted", "mine"}.
// Content of a send: "text" of 1 to 4,000 UTF-16 units; "sticker" of a known
// name; "file" as strict Base64 of 1 to 131,072 bytes with its "name" cut to
// its last part. Anyone but a participant is told "Sohbet bulunamadı.".
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clock.h"
#include "contacts.h"
#include "database.h"
#include "notifications.h"
#include "users.h"
#include "routes.h"

namespace halvio_cloud {

inline constexpr char messengerConversationNotFound[] = "Sohbet bulunamadı.";
inline constexpr char messengerFileLimit[] = "Dosya gönderimi için sınır 128 KB.";
inline constexpr char messengerRecipientBlocks[] = "Bu kişiye mesaj gönderilemiyor.";
inline constexpr char messengerOnlyOwnForEveryone[] = "Yalnızca kendi mesajlarınızı herkesten silebilirsiniz.";
inline constexpr char messengerMessageNotFound[] = "Mesaj bulunamadı.";
inline constexpr char messengerTooManySends[] = "Çok sık mesaj gönderiyorsunuz; biraz sonra yeniden deneyin.";

struct MessengerLimits {
  static constexpr std::size_t textUnits = 4000;
  static constexpr std::size_t fileBytes = 131072;
  static constexpr std::size_t fileNameUnits = 255;
  static constexpr long long conversationMessages = 1000;
  static constexpr long long roomMessages = 500;
  static constexpr long long filesPerChat = 16LL * 1024 * 1024;
  // A poll's "messages" stays under this many bytes of JSON, so the whole
  // reply stays below the 262,144 bytes the client accepts.
  static constexpr std::size_t pollBytes = 200'000;
  static constexpr int sendsPerMinute = 60;
};

class Messenger {
 public:
  // Reads who is whose contact and who blocks whom from contacts; tells
  // recipients through notifications.
  Messenger(Database& database, const Clock& clock, Contacts& contacts, Notifications& notifications);

  // True for the one-to-one actions call() answers.
  static bool handles(const std::string& action);
  // One one-to-one action, in one transaction of its own.
  nlohmann::json call(const User& caller, const std::string& action, const nlohmann::json& data);

  // Room chat; only inside the meeting function's transaction, after it has
  // found the caller a current member of room under its own client.
  nlohmann::json roomPollWithin(const User& caller, const std::string& room);
  nlohmann::json roomSendWithin(const User& caller, const std::string& room, const nlohmann::json& data);
  // The room's chat ends with the room.
  void forgetRoomWithin(const std::string& room);
  // The other participant of the caller's one-to-one conversation; "" when
  // the caller takes no part in it.
  std::string otherParticipantWithin(const std::string& uid, const std::string& conversation);

 private:
  struct Conversation;
  struct Content;
  // One message of a poll, as read.
  struct Listed {
    std::string id, senderName, kind, value, name;
    bool deleted = false, mine = false;
    std::vector<std::uint8_t> file;
  };

  nlohmann::json open(const User& caller, const nlohmann::json& data);
  nlohmann::json poll(const User& caller, const nlohmann::json& data);
  nlohmann::json send(const User& caller, const nlohmann::json& data);
  nlohmann::json remove(const User& caller, const nlohmann::json& data);
  nlohmann::json forward(const User& caller, const nlohmann::json& data);

  static Content contentOf(const nlohmann::json& data);
  Conversation conversationOf(const std::string& uid, const std::string& id);
  void deliver(const User& caller, const Conversation& conversation, const Content& content);
  void countSend(const std::string& uid);
  long long store(const User& caller, const std::string& thread, const Content& content, long long keep);
  std::vector<Listed> listedWithin(const std::string& uid, const std::string& thread);
  static nlohmann::json messagesOf(std::vector<Listed> newestFirst);

  Database& database_;
  const Clock& clock_;
  Contacts& contacts_;
  Notifications& notifications_;
};

// The caller's one-to-one conversations for the directory's "conversations":
// [{"id": the other person's uid, "conversation", "name", "photoURL"}], the
// latest active first. Only inside a transaction or read of the database.
nlohmann::json messengerConversationsWithin(Database& database, const std::string& uid);

}  // namespace halvio_cloud
