#pragma once
// The account function's device and session-ticket actions:
//   "registerDevice" {deviceId, deviceProof}: binds a device to the caller's
//       account; the proof is a live ID token of the device document's owner.
//   "reserve" {deviceId} -> {"ticket"}: a single-use ticket naming the caller
//       (the viewer) and one device, valid for ticketSeconds.
//   "cancel" {ticket}: drops the caller's own ticket.
//   "authorizeSession" {ticket, deviceId} -> {"name", "email"} of the viewer,
//   "commit" {ticket, deviceId}: only for the account the device is bound to,
//       with a matching, unexpired ticket; commit uses the ticket up.
// A blocked caller is refused all of them but "cancel".
#include <string>

#include "services.h"

namespace halvio_cloud {

inline constexpr char ticketRefused[] = "Oturum bileti geçersiz veya süresi dolmuş.";
inline constexpr char deviceNotBound[] = "Bu cihaz bu hesaba kayıtlı değil.";
inline constexpr char deviceProofRefused[] = "Cihaz kanıtı geçersiz.";
inline constexpr char deviceIdInvalid[] = "9 haneli cihaz kimliği girin.";

class DeviceTickets {
 public:
  // The longest connect (WebRTC included) plus the host user's approval.
  static constexpr long long ticketSeconds = 300;

  explicit DeviceTickets(Services& services);

  nlohmann::json registerDevice(const AccountCall& call);
  nlohmann::json reserve(const AccountCall& call);
  nlohmann::json cancel(const AccountCall& call);
  nlohmann::json authorize(const AccountCall& call, bool consume);

 private:
  Services& services_;
};

// Adds the actions to the account function; they keep their tables' owner alive.
void registerDeviceTickets(Services& services);

// Tickets of one viewer that are still live (for tests: a failed connect
// leaves none behind).
long long liveTicketCount(Database& database, const Clock& clock, const std::string& viewerUid);

}  // namespace halvio_cloud
