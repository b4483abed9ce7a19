/*
 * Finds per-user data and home folders from the environment, falling back to the password database
 * for the home folder, and finds the folder holding the loaded code. Each folder answer is worked
 * out once and kept in a function static, so later changes to the environment are not seen.
 */
#include "platform/platform.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace hv::platform {
namespace {

std::optional<std::filesystem::path> fromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable is treated as unset.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> homeFolder() {
  if (auto home = fromEnvironment("HOME")) return home;
  // getpwuid_r keeps this safe when several threads ask at once.
  struct passwd entry {};
  struct passwd* result = nullptr;
  // If this buffer is too small, getpwuid_r fails and the function returns nothing rather than a
  // partial path.
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && *result->pw_dir != '\0')
    return std::filesystem::path(result->pw_dir);
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> localAppDataFolder() {
  // The environment is read once: setenv from another thread later would race
  // with getenv here.
  static const std::optional<std::filesystem::path> folder = [] {
    if (auto explicitFolder = fromEnvironment("LOCALAPPDATA")) return explicitFolder;
    if (auto xdg = fromEnvironment("XDG_DATA_HOME")) return xdg;
    // For a home of /home/u, the result is /home/u/.local/share.
    if (auto home = homeFolder()) return std::optional(*home / ".local" / "share");
    return std::optional<std::filesystem::path>();
  }();
  return folder;
}

std::optional<std::filesystem::path> profileFolder() {
  static const std::optional<std::filesystem::path> folder = homeFolder();
  return folder;
}

std::filesystem::path libraryFolder() {
  Dl_info info{};
  // dladdr names the object that contains this function. A name without a slash is not a usable
  // path, so in that case the executable's link is read instead.
  if (dladdr(reinterpret_cast<const void*>(&libraryFolder), &info) != 0 && info.dli_fname != nullptr &&
      std::string_view(info.dli_fname).find('/') != std::string_view::npos)
    return std::filesystem::weakly_canonical(info.dli_fname).parent_path();
  std::error_code error;
  // If the link cannot be read, the result is an empty path, whose parent is also empty.
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

}  // namespace hv::platform
