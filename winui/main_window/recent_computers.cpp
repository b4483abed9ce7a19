#include "main_window/recent_computers.h"

#include <fstream>
#include <iterator>

#include "common.h"
#include "shell/settings_files.h"

namespace nativeui {

namespace {

using nlohmann::json;

// A member read as text: missing gives fallback, another type nothing.
std::optional<std::string> textMember(json const& object, char const* key, std::string const& fallback) {
  auto const found = object.find(key);
  if (found == object.end()) return fallback;
  if (!found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool flag(json const& entry, char const* key) {
  auto const found = entry.find(key);
  return found != entry.end() && found->is_boolean() && found->get<bool>();
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

}  // namespace

std::filesystem::path historyPath() { return displaySettingsPath().parent_path() / "recent-computers.json"; }

bool isDeviceId(std::string_view text) {
  if (text.size() != 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

json historyFromText(std::string_view text) {
  json list = json::array();
  json const document = json::parse(text, nullptr, false);
  if (!document.is_array()) return list;
  for (json const& element : document) {
    if (list.size() >= kHistoryLimit) break;
    // One damaged element costs only itself: stopping here would make the
    // next save drop every computer after it.
    if (!element.is_object()) continue;
    auto const id = textMember(element, "Id", "");
    if (!id || !isDeviceId(*id)) continue;
    auto const name = textMember(element, "Name", *id);
    auto const owner = textMember(element, "Owner", "");
    auto const alias = textMember(element, "Alias", "");
    if (!name || !owner || !alias) continue;
    list.push_back({{"Alias", *alias}, {"Id", *id}, {"Name", *name}, {"Owner", *owner}});
  }
  return list;
}

json readHistory(std::filesystem::path const& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return json::array();
  std::string const text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return historyFromText(text);
}

std::optional<json> historyWithConnection(json const& list, json const& welcome) {
  if (!welcome.is_object()) return std::nullopt;
  auto const deviceId = welcome.find("DeviceId");
  if (deviceId == welcome.end() || !deviceId->is_string()) return std::nullopt;
  std::string const id = deviceId->get<std::string>();
  std::string const owner = textMember(welcome, "DeviceOwner", "").value_or("");
  std::string const name = textMember(welcome, "Text", id).value_or(id);

  // The user's name for the computer follows it only while it is the same
  // owner's computer (or the owner was not known).
  std::string alias;
  for (json const& entry : list) {
    if (entry.value("Id", json()) != id) continue;
    std::string const entryOwner = textMember(entry, "Owner", "").value_or("");
    if (entryOwner.empty() || entryOwner == owner) alias = textMember(entry, "Alias", "").value_or("");
  }

  json updated = json::array();
  updated.push_back({{"Alias", alias}, {"Id", id}, {"Name", name}, {"Online", true}, {"Owner", owner}});
  for (json const& entry : list) {
    if (updated.size() >= kHistoryLimit) break;
    if (entry.value("Id", json()) != id) updated.push_back(entry);
  }
  return updated;
}

std::optional<json> historyWithAlias(json const& list, std::string const& id, std::u16string const& alias) {
  if (!hasVisibleText(alias) || alias.size() > kAliasLimit) return std::nullopt;
  size_t first = 0;
  size_t last = alias.size();
  while (isBlank(alias[first])) ++first;
  while (isBlank(alias[last - 1])) --last;
  std::string const trimmed = toUtf8(std::u16string_view(alias).substr(first, last - first));
  json updated = list;
  bool found = false;
  for (json& entry : updated) {
    if (entry.value("Id", json()) != id) continue;
    entry["Alias"] = trimmed;
    found = true;
  }
  if (!found) return std::nullopt;
  return updated;
}

json historyWithout(json const& list, std::string const& id) {
  json updated = json::array();
  for (json const& entry : list)
    if (entry.value("Id", json()) != id) updated.push_back(entry);
  return updated;
}

void mergeDevices(json& list, json const& devices) {
  if (!devices.is_array()) return;
  for (json& entry : list) {
    for (json const& device : devices) {
      if (!device.is_object() || device.value("Id", json()) != entry.value("Id", json())) continue;
      std::string const remembered = textMember(entry, "Owner", "").value_or("");
      auto const owner = device.find("Owner");
      bool const otherOwner = owner != device.end() && !remembered.empty() && *owner != remembered;
      entry["Online"] = flag(device, "Online") && !otherOwner;
      entry["Unknown"] = flag(device, "Unknown") || otherOwner;
    }
  }
}

json unknownDevices(json const& list) {
  json devices = json::array();
  for (json const& entry : list) devices.push_back({{"Id", entry.value("Id", json())}, {"Online", false}, {"Unknown", true}});
  return devices;
}

bool hasVisibleText(std::u16string_view text) {
  for (char16_t c : text)
    if (!isBlank(c)) return true;
  return false;
}

std::string shownName(json const& entry) {
  std::string const alias = textMember(entry, "Alias", "").value_or("");
  if (!alias.empty()) return alias;
  if (entry.contains("Name")) return textMember(entry, "Name", "").value_or("");
  return textMember(entry, "Id", "").value_or("");
}

bool isOnline(json const& entry) { return flag(entry, "Online"); }

std::string stateLine(json const& entry) {
  std::string const id = textMember(entry, "Id", "").value_or("");
  if (flag(entry, "Unknown")) return id + " · Durum alınamadı";
  if (flag(entry, "Online")) return id + " · Çevrimiçi · Paylaşım açık";
  return id + " · Çevrimdışı";
}

}  // namespace nativeui
