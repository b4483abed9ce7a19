/*
 * Reads the account reply's notification list and single fields of its entries without throwing on
 * an unexpected shape. It also holds the bell-dot rule and the room-code check.
 */
#include "notifications/entries.h"

namespace nativeui {

std::vector<nlohmann::json> notificationEntries(nlohmann::json const& reply) {
  std::vector<nlohmann::json> entries;
  if (!reply.is_object()) return entries;
  auto const list = reply.find("notifications");
  if (list == reply.end() || !(list->is_array() || list->is_object())) return entries;
  // Iterating an object yields its member values, so an object list reads like an array of them;
  // each kept entry is copied out.
  for (auto const& entry : *list)
    if (entry.is_object()) entries.push_back(entry);
  return entries;
}

std::string entryText(nlohmann::json const& entry, char const* key, std::string const& fallback) {
  auto const found = entry.find(key);
  return found != entry.end() && found->is_string() ? found->get<std::string>() : fallback;
}

bool entryFlag(nlohmann::json const& entry, char const* key) {
  auto const found = entry.find(key);
  return found != entry.end() && found->is_boolean() && found->get<bool>();
}

bool anyUnread(nlohmann::json const& reply) {
  for (auto const& entry : notificationEntries(reply)) {
    auto const read = entry.find("read");
    // A missing "read" counts as unread, but a present non-boolean one does not: {"read": "yes"}
    // leaves no dot.
    if (read == entry.end() || (read->is_boolean() && !read->get<bool>())) return true;
  }
  return false;
}

bool bellDot(nlohmann::json const& accountState, nlohmann::json const& updateState) {
  return anyUnread(accountState) || (updateState.is_object() && entryFlag(updateState, "Available"));
}

bool isMeetingRoomCode(std::string const& room) {
  // The length is checked first; upper-case hex digits are refused.
  if (room.size() != 24) return false;
  for (char const c : room)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace nativeui
