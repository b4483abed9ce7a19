#pragma once
// The computer's device identity: a nine-digit identifier that users type to
// reach it, and the anonymous cloud account that owns its directory entry.
// Kept for the current user in "device-identity.bin", protected so that only
// this user on this computer can read it.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hv {

// Guards every read-modify-write of the identity file within the process.
extern std::mutex deviceIdentityMutex;

// Drops tabs, blanks and "-"; nine decimal digits remain, or the empty text.
std::string normalizeDeviceId(std::string_view text);
// A new random identifier, 100000000 to 999999999.
std::string newDeviceId();
// <per-user folder>/Halvio/device-identity.bin
std::filesystem::path deviceIdentityPath();
// {"Id", "Refresh", "Uid"} as stored; {} when there is none or it was unreadable
// (then it has been moved aside). A key store that cannot be reached now is an
// error, never a reason to move the file.
nlohmann::json loadDeviceIdentity();
// Protects and writes the object atomically.
void saveDeviceIdentity(const nlohmann::json& identity);
// The valid stored identifier, creating and storing one when needed.
std::string ensureDeviceId();

}  // namespace hv
