#pragma once
// Per-user settings files: small JSON files in the settings folder, written
// so that a crash or power loss never leaves a half-written file in place.
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

// Set once by main (see user_folders.h); nothing = no per-user folder.
void setSettingsFolder(std::optional<std::filesystem::path> folder);

// "display-settings.json" in the settings folder; the other settings files
// are its siblings. Throws "Yerel ayar klasörü bulunamadı." when there is no
// settings folder. Does not create the folder.
std::filesystem::path displaySettingsPath();

// Writes document to path: two-blank indentation, sorted keys, non-ASCII as
// UTF-8, CR LF line breaks, no final line break. Through path + ".tmp",
// flushed to disk, renamed over path, the folder flushed where it can be
// (once renamed, the file is saved). Throws
// "Görüntü ayarları kaydedilemedi." when the file cannot be written or
// moved (the old file stays, the ".tmp" may remain), the file system's
// error when the folder cannot be made, and the JSON library's type error
// for text that is not UTF-8.
void writeSettingsFile(std::filesystem::path const& path, nlohmann::json const& document);
