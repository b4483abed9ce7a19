/*
 * Reads and writes the media settings file as JSON. Reading never throws: a missing, unreadable or
 * malformed file yields the defaults, and each known member is taken only when it has the right
 * type, with numbers truncated and clamped. Saving reads the file again, rewrites the known keys
 * in their limited form, applies the caller's changes over them, and keeps any other keys. Only
 * the write itself can fail.
 */
#include "main_window/media_settings.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "shell/settings_files.h"

namespace nativeui {

namespace {

using nlohmann::json;

json fileDocument(std::filesystem::path const& path) {
  std::ifstream file(path, std::ios::binary);
  // An unreadable file gives the same discarded value as bad JSON, so settingsFrom sees a
  // non-object in both cases and returns the defaults.
  if (!file) return json(json::value_t::discarded);
  std::string const text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return json::parse(text, nullptr, false);
}

// A file may hold any number; 1e20 or 5000000000 must be held within the
// limits as a number, never cast to 32 bits first.
int heldWithin(json const& number, int low, int high) {
  // Each JSON number kind becomes a double before clamping: 5000000000 clamps to 100 for Volume,
  // 1e20 truncates and clamps the same way, and -3.7 truncates to -3 and then clamps to 0.
  double const value = number.is_number_float()      ? std::trunc(number.get<double>())
                       : number.is_number_unsigned() ? static_cast<double>(number.get<uint64_t>())
                                                     : static_cast<double>(number.get<int64_t>());
  return static_cast<int>(std::clamp(value, static_cast<double>(low), static_cast<double>(high)));
}

void takeFlag(json const& document, char const* key, bool& into) {
  auto const found = document.find(key);
  if (found != document.end() && found->is_boolean()) into = found->get<bool>();
}

void takeText(json const& document, char const* key, std::string& into) {
  auto const found = document.find(key);
  if (found != document.end() && found->is_string()) into = found->get<std::string>();
}

// The number member key, or `missing` without one; nothing (the reading
// ends) when the member is not a number.
std::optional<int> takeNumber(json const& document, char const* key, int missing, int low, int high) {
  auto const found = document.find(key);
  if (found == document.end()) return missing;
  if (!found->is_number()) return std::nullopt;
  return heldWithin(*found, low, high);
}

MediaSettings settingsFrom(json const& document) {
  MediaSettings settings;
  // Any document that is not an object, including a discarded one, gives the defaults.
  if (!document.is_object()) return settings;
  takeFlag(document, "Microphone", settings.microphone);
  takeFlag(document, "Desktop", settings.desktop);
  takeFlag(document, "Playback", settings.playback);
  takeFlag(document, "Echo", settings.echo);
  takeFlag(document, "Noise", settings.noise);
  takeText(document, "CameraDevice", settings.cameraDevice);
  takeText(document, "MicrophoneDevice", settings.microphoneDevice);
  auto const volume = takeNumber(document, "Volume", 100, 0, 100);
  // For example, {"Volume":"loud"} keeps volume at 100 and leaves videoQuality and frameInterval
  // unset. The two optional members are set only once the members before them were read.
  if (!volume) return settings;
  settings.volume = *volume;
  settings.videoQuality = takeNumber(document, "VideoQuality", 85, 20, 100);
  if (!settings.videoQuality) return settings;
  settings.frameInterval = takeNumber(document, "FrameInterval", 67, 40, 1000);
  return settings;
}

}  // namespace

json MediaSettings::toJson() const {
  json document = {{"Microphone", microphone}, {"Desktop", desktop}, {"Playback", playback},
                   {"CameraDevice", cameraDevice}, {"MicrophoneDevice", microphoneDevice}, {"Volume", volume},
                   {"Echo", echo}, {"Noise", noise}};
  // The optional members are written only when set, so a reading that ended early writes neither
  // key.
  if (videoQuality) document["VideoQuality"] = *videoQuality;
  if (frameInterval) document["FrameInterval"] = *frameInterval;
  return document;
}

std::filesystem::path mediaSettingsPath() { return displaySettingsPath().parent_path() / "media-settings.json"; }

MediaSettings readMediaSettings(std::filesystem::path const& path) { return settingsFrom(fileDocument(path)); }

void saveMediaSettings(std::filesystem::path const& path, json const& changes) {
  json const document = fileDocument(path);
  // Into the whole object, so that keys of other writers (and of later
  // versions) survive; the known keys in their read, limited form.
  json settings = document.is_object() ? document : json::object();
  // The known keys are replaced by their clamped values. A key that toJson left out keeps its raw
  // value from the file until the changes below set it.
  settings.update(settingsFrom(document).toJson());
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
