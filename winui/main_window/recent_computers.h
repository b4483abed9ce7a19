#pragma once
// The list of remembered computers ("recent-computers.json"): reading it,
// the changes the main window makes to it, and the texts its cards show.
// Plain functions over JSON values, so each change is a candidate list that
// is adopted only once it has been saved.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nativeui {

inline constexpr size_t kHistoryLimit = 100;
inline constexpr size_t kAliasLimit = 80;  // UTF-16 units

// "recent-computers.json" beside the other settings files. Throws "Yerel
// ayar klasörü bulunamadı." when there is no settings folder.
std::filesystem::path historyPath();

// Exactly nine characters "0" to "9".
bool isDeviceId(std::string_view text);

// The remembered computers in a file's text, at most kHistoryLimit, each as
// {"Alias","Id","Name","Owner"}. An element that is not an object, has a
// member of the wrong type or an identifier that is not nine digits is
// skipped; text that is not a JSON array gives an empty list.
nlohmann::json historyFromText(std::string_view text);
// The same, read from path; an unreadable file gives an empty list.
nlohmann::json readHistory(std::filesystem::path const& path);

// The list after a connection whose host sent welcome: the computer first
// (its alias kept unless another owner now holds the identifier), every
// other identifier after it, at most kHistoryLimit. Nothing when the welcome
// names no device (a connection made with a connection code).
std::optional<nlohmann::json> historyWithConnection(nlohmann::json const& list, nlohmann::json const& welcome);
// The list with the alias set on every entry of id, trimmed; nothing when the
// alias is blank, longer than kAliasLimit or id is not in the list.
std::optional<nlohmann::json> historyWithAlias(nlohmann::json const& list, std::string const& id,
                                               std::u16string const& alias);
nlohmann::json historyWithout(nlohmann::json const& list, std::string const& id);

// Sets "Online" and "Unknown" of each entry from the "devices" reply's
// device of the same identifier; a device naming another owner than the one
// remembered is never online and its state unknown.
void mergeDevices(nlohmann::json& list, nlohmann::json const& devices);
// What a failed "devices" request means for these identifiers: every
// computer's state unknown.
nlohmann::json unknownDevices(nlohmann::json const& ids);

// True when text holds something other than space, tab, CR and LF.
bool hasVisibleText(std::u16string_view text);

// What a card shows: the alias, else the name, else the identifier.
std::string shownName(nlohmann::json const& entry);
// The identifier, " · " and the state.
std::string stateLine(nlohmann::json const& entry);
bool isOnline(nlohmann::json const& entry);

}  // namespace nativeui
