#pragma once
// The account's notifications:
//   {"id","kind","message","groupName","room","read","createdAt":{"_seconds"}},
//   and "ended": true on an invitation whose call has ended
//   "profile"'s "notifications": the caller's, newest first, at most
//       listLimit, cut off before the reply would outgrow its byte budget.
//   "readNotification" {id} / "deleteNotification" {id}: touch only the
//       caller's own; an unknown or foreign id changes nothing and succeeds.
// Notifications are added by the services that raise them (meeting
// invitations, messages, support replies) through add(); the test control's
// POST /control/notification adds one directly.
#include <httplib.h>

#include <cstddef>
#include <optional>
#include <string>

#include "services.h"
#include "routes.h"

namespace halvio_cloud {

class Notifications {
 public:
  static constexpr std::size_t listLimit = 100;

  Notifications(Database& database, const Clock& clock);

  // Adds or replaces the notification `id` of uid (a new id when empty).
  // A replacement keeps its read mark unless "createdAt" changes; a new
  // "createdAt" (seconds, default now) makes it unread again. Returns the id.
  std::string add(const std::string& uid, const nlohmann::json& entry);
  // The same inside the caller's own database transaction.
  std::string addWithin(const std::string& uid, const nlohmann::json& entry);
  // The caller's notifications, newest first, within budget bytes of JSON.
  nlohmann::json list(const std::string& uid, std::size_t budget);
  void markRead(const std::string& uid, const std::string& id);
  void remove(const std::string& uid, const std::string& id);
  // Every invitation into the room: its call ended (nobody is left in it),
  // so it is read and says so. Inside the caller's own transaction.
  void endMeetingWithin(const std::string& room);
  // A "supportReply" notification for the owner of the ticket (id "support-"
  // and the ticket's id, so a second reply makes the same entry unread again).
  void addSupportReply(const std::string& ticketId);

 private:
  Database& database_;
  const Clock& clock_;
};

// Adds the two actions and the profile section to the account function.
void registerNotifications(Services& services);
// POST /control/notification {"uid" | "email", "id", "kind", "message",
// "groupName", "room", "createdAt"} -> {"id"}; for the test control only.
void registerNotificationControl(Routes& server, Database& database, const Clock& clock);

}  // namespace halvio_cloud
