#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <filesystem>

#include "base/utilities.h"

namespace hv {

void writeLog(std::string_view text) {
  try {
    const auto base = platform::localAppDataFolder();
    if (!base) return;
    const auto folder = *base / "Halvio" / "Logs";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return;
    const int fd = ::open((folder / "native.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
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
