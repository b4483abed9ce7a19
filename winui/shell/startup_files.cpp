/*
 * Writes the diagnostic files beside the executable through one helper that opens, writes and
 * closes on each call. The caller chooses appending or truncating. A file that cannot be opened,
 * or a write that fails, is silently dropped.
 */
#include "shell/startup_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "common.h"

namespace {

void writeWhole(char const* name, int flags, std::string_view text) {
  std::string const path = (nativeui::exeFolder() / name).string();
  int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
  if (fd < 0) return;
  // One write per call, so that a line appended by O_APPEND stays whole.
  size_t done = 0;
  while (done < text.size()) {
    ssize_t const n = ::write(fd, text.data() + done, text.size() - done);
    // A failed or empty write ends the loop and leaves the text partly written.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

void traceStartup(char const* text) { writeWhole("cpp-startup.txt", O_APPEND, std::string(text) + "\r\n"); }

void writeErrorFile(std::string_view text) { writeWhole("cpp-error.txt", O_TRUNC, text); }

void writeSmokeFile(std::string_view text) { writeWhole("cpp-winui-smoke.txt", O_TRUNC, text); }
