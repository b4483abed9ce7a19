#pragma once
// The device directory: one document "devices/<identifier>" per computer,
// owned by the computer's anonymous account, holding its name, its
// connection code and an online flag with a short expiry that the sharing
// host renews (the presence thread, device_presence.cpp). Viewers read it to
// learn whether a computer is online and to obtain its connection code.
#include <string>

#include <nlohmann/json.hpp>

namespace hv {

struct FirebaseClient;

// Seconds a publication keeps the computer online without a renewal.
inline constexpr long long presenceExpirySeconds = 45;

// {"Id", "Online", "Name", "Owner", "Invitation"} of a signed-in device
// client's read, or {"Id", "Online": false} when there is no document. Online
// only while "online" is true and "expiresAt" lies ahead; "Invitation" is
// empty unless online, and also when the directory does not give it to this
// client (only the computer itself and signed-in people's accounts read it).
nlohmann::json deviceStatus(FirebaseClient& client, const std::string& identifier);
// The same status read from a fetched document's fields (null when there is
// no document) for the normalised identifier `id`. The document is the
// computer's own account's to write: a field that is missing altogether fails
// with the JSON library's error, one of another type reads as its default.
nlohmann::json deviceStatusOf(const std::string& id, const nlohmann::json& fields);

// The connection object of an online computer plus "DeviceId" and
// "DeviceOwner", read with the signed-in Google account (GOOGLE_LOGIN_REQUIRED
// without one); fails with "Bilgisayar çevrimdışı veya paylaşımı kapalı."
// when it is not online.
nlohmann::json resolveDevice(const std::string& identifier);
// The connection object that a status (deviceStatus) gives, as resolveDevice
// returns it; fails as it does for a computer that is not online, and with
// the connection code's own errors for an invitation that is none.
nlohmann::json deviceConnection(const nlohmann::json& status);

}  // namespace hv
