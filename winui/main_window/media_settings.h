#pragma once
// "media-settings.json": the sound choices of the connection centre and the
// meetings pages' device and quality settings.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace nativeui {

struct MediaSettings {
  bool microphone = false;
  bool desktop = false;
  bool playback = false;
  std::string cameraDevice;
  std::string microphoneDevice;
  int volume = 100;
  bool echo = true;
  bool noise = true;
  int videoQuality = 85;
  int frameInterval = 67;
};

std::filesystem::path mediaSettingsPath();
MediaSettings readMediaSettings(std::filesystem::path const& path);
void saveMediaSettings(std::filesystem::path const& path, nlohmann::json const& changes);

}  // namespace nativeui
