#include "browser/device_id_salts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace browser {
namespace {

// The browser's own file, in the profile's default folder, and the copy
// kept of it.
std::filesystem::path profileSalts(std::filesystem::path const& profile) {
  return profile / "Default" / "MediaDeviceSalts";
}
std::filesystem::path keptSalts(std::filesystem::path const& productFolder) {
  return productFolder / "MeetingDeviceSalts";
}

// Copies from to a new file beside to and moves it over to: a reader never
// sees half a file. The salts tell devices apart across sites, so only the
// user may read them.
bool copyPrivately(std::filesystem::path const& from, std::filesystem::path const& to) {
  int const in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::filesystem::path const partial = to.string() + ".tmp-" + std::to_string(::getpid());
  int const out = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool copied = out >= 0;
  char buffer[16384];
  while (copied) {
    ssize_t const n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      copied = false;
      break;
    }
    for (ssize_t done = 0; copied && done < n;) {
      ssize_t const written = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      copied = written > 0;
      if (written > 0) done += written;
    }
  }
  ::close(in);
  if (out >= 0 && ::close(out) != 0) copied = false;
  std::error_code error;
  if (copied) std::filesystem::rename(partial, to, error);
  if (!copied || error) {
    std::filesystem::remove(partial, error);
    return false;
  }
  return true;
}

}  // namespace

void seedDeviceIdSalts(std::filesystem::path const& productFolder, std::filesystem::path const& profile) {
  std::error_code error;
  if (productFolder.empty() || !std::filesystem::is_regular_file(keptSalts(productFolder), error)) return;
  std::filesystem::path const target = profileSalts(profile);
  if (::mkdir(target.parent_path().c_str(), 0700) != 0 && errno != EEXIST) return;
  copyPrivately(keptSalts(productFolder), target);
}

void keepDeviceIdSalts(std::filesystem::path const& productFolder, std::filesystem::path const& profile,
                       KeepSalts how) {
  std::error_code error;
  std::filesystem::path const salts = profileSalts(profile);
  if (productFolder.empty() || !std::filesystem::is_regular_file(salts, error)) return;
  if (how == KeepSalts::unlessKept && std::filesystem::exists(keptSalts(productFolder), error)) return;
  // A journal with content: the last write did not finish, and the file
  // alone may be broken. The salts kept before stay.
  std::filesystem::path const journal = salts.string() + "-journal";
  if (std::filesystem::exists(journal, error) && std::filesystem::file_size(journal, error) != 0) return;
  copyPrivately(salts, keptSalts(productFolder));
}

}  // namespace browser
