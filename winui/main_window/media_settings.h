#pragma once
// "media-settings.json": the sound choices of the connection centre and the
// meetings pages' device and quality settings, read tolerantly and written by
// merging into what the file already holds.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace nativeui {

struct MediaSettings {
  bool microphone = false;
  bool desktop = false;
  bool playback = false;
  std::string cameraDevice;
  std::string microphoneDevice;
  int volume = 100;  // 0 to 100
  bool echo = true;
  bool noise = true;
  // Only once the file was read that far; readers that need them supply the
  // same defaults (85, 67).
  std::optional<int> videoQuality;   // 20 to 100
  std::optional<int> frameInterval;  // 40 to 1000

  // The file's keys ("Microphone", "Volume", ...) of the members present.
  nlohmann::json toJson() const;
  friend bool operator==(MediaSettings const&, MediaSettings const&) = default;
};

// "media-settings.json" beside the other settings files. Throws "Yerel ayar
// klasörü bulunamadı." when there is no settings folder.
std::filesystem::path mediaSettingsPath();

// The settings at path, never throwing: defaults where the file has nothing
// usable; members of the wrong type are ignored; numbers are cut to whole
// numbers and held within their limits; a number member that is no number
// ends the reading there.
MediaSettings readMediaSettings(std::filesystem::path const& path);

// Sets each member of changes in the file's settings and writes the whole
// object back; members other writers added stay. Throws "Kamera ve mikrofon
// ayarları kaydedilemedi." when the file cannot be written or moved, the file
// system's error when the folder cannot be made, and the JSON library's type
// error for text that is not UTF-8.
void saveMediaSettings(std::filesystem::path const& path, nlohmann::json const& changes);

}  // namespace nativeui
