#pragma once
// Runs the update script beside the executable once, in check or install
// mode, on the calling job thread, and returns its JSON result: the program
// trusts an install result only as "Ready" true or a clean refusal.
//
// The script is started as /bin/sh with an argument vector (no shell string)
// in a process group of its own, only after its ownership and mode are
// checked; its result file lies in a fresh 0700 folder, never at a guessable
// name in /tmp; a timeout or the window's closing kills the whole group.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nativeui {

inline constexpr char kUpdateStartFailed[] = "Güncelleme işlemi başlatılamadı.";
inline constexpr char kUpdateTimedOut[] = "Güncelleme işlemi zaman aşımına uğradı ve durduruldu. Uygulama açık kalacak.";
inline constexpr char kUpdateEndUnconfirmed[] =
    "Güncelleme işleminin sonlandığı doğrulanamadı. Uygulamayı kapatıp yeniden açın.";
inline constexpr char kUpdateNoAnswer[] = "Güncelleme yanıtı alınamadı.";

struct UpdateRun {
  std::filesystem::path script;     // the script to run
  std::filesystem::path appFolder;  // its -AppFolder and working folder
  // Where the result folder is made: $XDG_RUNTIME_DIR, else this folder.
  std::filesystem::path fallbackFolder;
  std::chrono::milliseconds timeout{240000};
  // How long the group's leader may take to end after SIGKILL.
  std::chrono::milliseconds killWait{5000};
  // The window's closing flag: a check is killed, an install no longer waited for.
  std::atomic<bool> const* closing = nullptr;
};

// Runs the script; mode "Install" exactly, anything else is a check. Throws
// std::runtime_error with the Turkish text for the failures a check raises.
nlohmann::json runUpdateScript(std::string_view mode, UpdateRun const& run);

// {"Error": "...", "LockMustRemain": true}: keeps the update lock until restart.
nlohmann::json unverifiedUpdateResult();

// The script may be run: a regular file (not a symlink) owned by root or this
// user, neither it nor its folder writable by group or others.
bool updateScriptTrusted(std::filesystem::path const& script);

}  // namespace nativeui
