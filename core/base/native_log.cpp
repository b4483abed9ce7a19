#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <filesystem>

#include "base/utilities.h"

namespace hv {
namespace {

int openLog(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

// A full log becomes "native.log.1" (replacing the older one), so the two
// files never hold much more than twice the limit. The lock on the full file
// lets one thread or process move it; the others see the new file instead.
int rotateIfFull(const std::filesystem::path& path, int fd, std::size_t adding) {
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || static_cast<std::size_t>(opened.st_size) + adding <= kNativeLogLimit) return fd;
  if (::flock(fd, LOCK_EX) != 0) return fd;
  struct stat named {};
  const bool same = ::stat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev;
  if (same) {
    auto older = path;
    older += ".1";
    std::error_code ignored;
    std::filesystem::rename(path, older, ignored);
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return openLog(path);
}

}  // namespace

void writeLog(std::string_view text) {
  try {
    const auto base = platform::localAppDataFolder();
    if (!base) return;
    const auto folder = *base / "Halvio" / "Logs";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return;
    const auto path = folder / "native.log";
    int fd = openLog(path);
    if (fd < 0) return;
    fd = rotateIfFull(path, fd, text.size() + 1);
    if (fd < 0) return;
    // One write call keeps the line whole when several threads log at once.
    char newline = '\n';
    iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {&newline, 1}};
    [[maybe_unused]] const auto written = ::writev(fd, parts, 2);
    ::close(fd);
  } catch (...) {
  }
}

}  // namespace hv
