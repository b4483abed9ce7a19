#pragma once
// halvioMeeting: the meeting rooms of up to eight clients and the signals
// their pages exchange. Every call needs a signed-in (non-anonymous) account,
// else "GOOGLE_LOGIN_REQUIRED"; each runs in one transaction. The data's
// "action":
//   "create" {title, conversation} -> {"room"}: 24 lower-case hex digits;
//       the title cut to 120 UTF-16 units ("Görüşme" when none).
//   "join" {client, room} -> the room state and "room". A client id is bound
//       to the first account that uses it; a ninth member is refused.
//   "poll" {client, room} -> the room state; the signals it carries are
//       deleted.
//   "signal" {client, room, to, payload}: to another member, a payload object
//       of at most 64 KiB, at most 256 waiting per recipient.
//   "leave" {client, room}: drops the client's signals and its screen.
//   "share-screen" / "stop-screen" {client, room}: the screen owner; only the
//       owner stops it (anyone else's stop changes nothing).
//   "invite" {client, room, members}: at most 64 ids; each that is one of the
//       caller's contacts gets a "meeting" notification ("meeting-" + room).
//   "contacts", "addContact", "removeContact", "saveGroup", "removeGroup",
//       "moveContact", "blockContact", "unblockContact": the caller's contact
//       directory (contacts.h).
//   "messenger..." and the room's "chatPoll" / "chatSend": see messenger.h.
// Room state: {"members": {client: {"name", "photoURL"}}, "signals":
// [{"id", "from", "payload"}], "title", "limit": 8, "screenOwner"}.
// A member that has not called for 15 s has left; a room without members
// ends 10 minutes after its last one left (or after it was made).
#include "services.h"

namespace halvio_cloud {

inline constexpr char meetingNotFound[] = "Görüşme bulunamadı.";
inline constexpr char meetingFull[] = "Görüşme dolu (en fazla 8 kişi).";
inline constexpr char meetingNotMember[] = "Bu görüşmenin katılımcısı değilsiniz.";
inline constexpr char meetingClientTaken[] = "Bu istemci kimliği başka bir hesaba ait.";
inline constexpr char meetingRecipientAbsent[] = "Alıcı görüşmede değil.";
inline constexpr char meetingSignalTooLarge[] = "Sinyal çok büyük.";
inline constexpr char meetingSignalQueueFull[] = "Alıcının bekleyen sinyali çok fazla.";
inline constexpr char meetingTooManyInvites[] = "En fazla 64 kişi davet edilebilir.";
inline constexpr char meetingRequestInvalid[] = "İstek geçersiz.";
inline constexpr char meetingUnknownAction[] = "Bilinmeyen görüşme işlemi.";

struct MeetingLimits {
  static constexpr int members = 8;
  static constexpr std::size_t titleUnits = 120;
  static constexpr std::size_t payloadBytes = 64 * 1024;
  static constexpr int waitingSignals = 256;
  static constexpr std::size_t invites = 64;
  static constexpr long long memberSilence = 15;
  static constexpr long long emptyRoomLife = 10 * 60;
};

void registerMeetings(FunctionRegistry& registry, Services& services);

}  // namespace halvio_cloud
