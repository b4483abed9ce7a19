/*
 * Decides when an account reply should sound the messenger chime. For each owner window, a map
 * holds every messenger entry's id and its serialized createdAt. The first reply after the owner
 * changes only fills that map. A later reply chimes once if an unread entry has an unknown id or a
 * changed stamp. The sound goes to the setChimePlayer player when one is set, else to playChime.
 */
#include "notifications/chime.h"

#include <fstream>
#include <map>
#include <string>

#include "notifications/entries.h"
#include "shell/settings_files.h"

namespace nativeui {
namespace {

// UI thread only.
void const* chimeOwner = nullptr;
// While false, no entry can count as new; it turns true after the first reply for the current
// owner.
bool chimePrimed = false;
std::map<std::string, std::string> chimeSeen;
std::function<void()> chimePlayer;

}  // namespace

void setChimePlayer(std::function<void()> player) { chimePlayer = std::move(player); }

bool messengerSoundEnabled() {
  try {
    std::ifstream file(displaySettingsPath().parent_path() / "messenger-settings.json", std::ios::binary);
    if (!file) return true;
    // The first JSON value of the file; what follows it is not read.
    nlohmann::json settings;
    file >> settings;
    if (!settings.is_object()) return true;
    auto const sound = settings.find("Sound");
    return sound == settings.end() || !sound->is_boolean() || sound->get<bool>();
  } catch (...) {
    return true;
  }
}

void chimeNewMessages(void const* owner, nlohmann::json const& reply) {
  if (owner != chimeOwner) {
    chimeOwner = owner;
    chimePrimed = false;
    chimeSeen.clear();
  }
  bool newMessage = false;
  for (auto const& entry : notificationEntries(reply)) {
    if (entryText(entry, "kind") != "messenger") continue;
    auto const id = entryText(entry, "id");
    auto const created = entry.find("createdAt");
    // Compact, non-ASCII as UTF-8; an unpaired byte is replaced, not fatal.
    std::string const stamp =
        created == entry.end() ? "null" : created->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (chimePrimed && !entryFlag(entry, "read")) {
      auto const seen = chimeSeen.find(id);
      if (seen == chimeSeen.end() || seen->second != stamp) newMessage = true;
    }
    // Read entries are recorded too, so an entry later marked unread with the same stamp does not
    // chime.
    chimeSeen[id] = stamp;
  }
  chimePrimed = true;
  // The settings file is read only once a new message has been found.
  if (newMessage && messengerSoundEnabled()) {
    if (chimePlayer)
      chimePlayer();
    else
      playChime();
  }
}

}  // namespace nativeui
