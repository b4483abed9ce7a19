/*
 * Finds per-user folders from environment variables; an empty variable counts as unset. The home
 * folder falls back to the account's password entry. resolveSettingsFolder appends "Halvio" and
 * hands the result, or nothing, to the settings module.
 */
#include "shell/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "shell/settings_files.h"

namespace {

std::optional<std::filesystem::path> fromEnvironment(char const* name) {
  char const* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> findProfileFolder() {
  if (auto home = fromEnvironment("HOME")) return home;
  struct passwd entry {};
  struct passwd* result = nullptr;
  // If getpwuid_r fails, for example because this buffer is too small, the result is nothing.
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &result) == 0 && result && result->pw_dir &&
      *result->pw_dir)
    return std::filesystem::path(result->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> findLocalAppDataFolder() {
  if (auto folder = fromEnvironment("LOCALAPPDATA")) return folder;
  if (auto folder = fromEnvironment("XDG_DATA_HOME")) return folder;
  // With HOME=/home/u and neither variable set, this gives /home/u/.local/share.
  if (auto home = findProfileFolder()) return *home / ".local" / "share";
  return std::nullopt;
}

void resolveSettingsFolder() {
  auto folder = findLocalAppDataFolder();
  setSettingsFolder(folder ? std::optional(*folder / "Halvio") : std::nullopt);
}
