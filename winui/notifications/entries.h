#pragma once
// The account reply's notification list as the flyout, the chime and the
// invitation popup read it: a missing or null "notifications" is empty, an
// object counts as its member values in key order; elements that are not
// objects are no answer of the account service and are skipped.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nativeui {

std::vector<nlohmann::json> notificationEntries(nlohmann::json const& reply);

// The entry's string `key`, else `fallback`; its bool `key`, else false.
std::string entryText(nlohmann::json const& entry, char const* key, std::string const& fallback = {});
bool entryFlag(nlohmann::json const& entry, char const* key);

// An entry of the reply's list is unread ("read" false or missing).
bool anyUnread(nlohmann::json const& reply);
// The bell's dot, decided here for every bell: an unread notification of the
// account state, or an update the last check found.
bool bellDot(nlohmann::json const& accountState, nlohmann::json const& updateState);

// A room code: 24 lower-case hexadecimal digits.
bool isMeetingRoomCode(std::string const& room);

}  // namespace nativeui
