#include "main_window/media_settings.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "shell/settings_files.h"

namespace nativeui {

namespace {

using nlohmann::json;

json fileDocument(std::filesystem::path const& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return json(json::value_t::discarded);
  std::string const text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return json::parse(text, nullptr, false);
}

// A file may hold any number; 1e20 or 5000000000 must be held within the
// limits as a number, never cast to 32 bits first.
int heldWithin(json const& number, int low, int high) {
  double const value = number.is_number_float() ? std::trunc(number.get<double>())
                       : number.is_number_unsigned() ? static_cast<double>(number.get<uint64_t>())
                                                     : static_cast<double>(number.get<int64_t>());
  return static_cast<int>(std::clamp(value, static_cast<double>(low), static_cast<double>(high)));
}

// The reader's steps over a parsed document; stops where the file stops
// being usable, keeping what was read so far.
json settingsFrom(json const& document) {
  json settings = {{"Microphone", false}, {"Desktop", false},      {"Playback", false}, {"CameraDevice", ""},
                   {"MicrophoneDevice", ""}, {"Volume", 100}, {"Echo", true},       {"Noise", true}};
  if (!document.is_object()) return settings;
  for (char const* key : {"Microphone", "Desktop", "Playback", "Echo", "Noise"}) {
    auto const found = document.find(key);
    if (found != document.end() && found->is_boolean()) settings[key] = *found;
  }
  for (char const* key : {"CameraDevice", "MicrophoneDevice"}) {
    auto const found = document.find(key);
    if (found != document.end() && found->is_string()) settings[key] = *found;
  }
  struct Limit {
    char const* key;
    int missing, low, high;
  };
  for (Limit const limit : {Limit{"Volume", 100, 0, 100}, Limit{"VideoQuality", 85, 20, 100},
                            Limit{"FrameInterval", 67, 40, 1000}}) {
    auto const found = document.find(limit.key);
    if (found == document.end()) {
      settings[limit.key] = limit.missing;
      continue;
    }
    if (!found->is_number()) break;
    settings[limit.key] = heldWithin(*found, limit.low, limit.high);
  }
  return settings;
}

}  // namespace

std::filesystem::path mediaSettingsPath() { return displaySettingsPath().parent_path() / "media-settings.json"; }

json readMediaSettings(std::filesystem::path const& path) { return settingsFrom(fileDocument(path)); }

void saveMediaSettings(std::filesystem::path const& path, json const& changes) {
  json const document = fileDocument(path);
  // The whole object, so that keys of other writers (and of later versions)
  // survive; the known keys in their read, limited form.
  json settings = document.is_object() ? document : json::object();
  settings.update(settingsFrom(document));
  if (changes.is_object()) settings.update(changes);
  try {
    writeSettingsFile(path, settings);
  } catch (std::filesystem::filesystem_error const&) {
    throw;
  } catch (json::exception const&) {
    throw;
  } catch (std::runtime_error const&) {
    throw std::runtime_error("Kamera ve mikrofon ayarları kaydedilemedi.");
  }
}

}  // namespace nativeui
