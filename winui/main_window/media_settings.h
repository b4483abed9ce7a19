#pragma once
// "media-settings.json": the program's sound and camera preferences, read
// tolerantly and written by merging into what the file already holds.
#include <filesystem>

#include <nlohmann/json.hpp>

namespace nativeui {

// "media-settings.json" beside the other settings files. Throws "Yerel ayar
// klasörü bulunamadı." when there is no settings folder.
std::filesystem::path mediaSettingsPath();

// The settings at path, never throwing: the eight always-present keys
// ("Microphone", "Desktop", "Playback", "CameraDevice", "MicrophoneDevice",
// "Volume", "Echo", "Noise") with their defaults where the file has nothing
// usable, plus "VideoQuality" and "FrameInterval" once the file was read that
// far. Numbers are cut to whole numbers and held within their limits.
nlohmann::json readMediaSettings(std::filesystem::path const& path);

// Sets each member of changes in the file's settings and writes the whole
// object back; members other writers added stay. Throws "Kamera ve mikrofon
// ayarları kaydedilemedi." when the file cannot be written or moved, the file
// system's error when the folder cannot be made, and the JSON library's type
// error for text that is not UTF-8.
void saveMediaSettings(std::filesystem::path const& path, nlohmann::json const& changes);

}  // namespace nativeui
