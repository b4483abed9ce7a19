/*
 * Writes JSON settings files so a reader sees either the old file or the whole new one. The text
 * gets CR LF breaks, goes into a sibling ".tmp" file, is flushed to disk, is renamed over the
 * target, and then the folder is flushed. The settings folder lives in a file-level optional that
 * is set once; displaySettingsPath reads it and throws when it is empty.
 */
#include "shell/settings_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace {

std::optional<std::filesystem::path> g_settingsFolder;

std::runtime_error notSaved() { return std::runtime_error("Görüntü ayarları kaydedilemedi."); }

// Puts a CR before every LF, so "a\nb" becomes "a\r\nb"; the reserve allows for about one break
// per 16 characters.
std::string withCrLf(std::string const& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Loops because write may take only part of the buffer. EINTR retries; any other error, or a write
// of zero bytes, returns false.
bool writeAll(int fd, std::string const& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t const n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void setSettingsFolder(std::optional<std::filesystem::path> folder) { g_settingsFolder = std::move(folder); }

std::filesystem::path displaySettingsPath() {
  if (!g_settingsFolder) throw std::runtime_error("Yerel ayar klasörü bulunamadı.");
  return *g_settingsFolder / "display-settings.json";
}

void writeSettingsFile(std::filesystem::path const& path, nlohmann::json const& document) {
  // A bare file name has an empty parent, and "." keeps create_directories and the later folder
  // open working.
  std::filesystem::path const folder = path.parent_path().empty() ? "." : path.parent_path();
  std::filesystem::create_directories(folder);
  std::string const text = withCrLf(document.dump(2, ' ', false, nlohmann::json::error_handler_t::strict));

  std::filesystem::path temporary = path;
  temporary += ".tmp";
  int const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw notSaved();
  // The data must be on disk before the rename makes it visible; close is checked too, because it
  // can report a delayed write error.
  bool const written = writeAll(fd, text) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written) throw notSaved();
  if (::rename(temporary.c_str(), path.c_str()) != 0) throw notSaved();
  // The rename itself reaches the disk only with its folder. Once it is done
  // the file holds the new document: a folder that cannot be flushed (or
  // opened for it) makes the write less durable, not unsaved.
  int const folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
}
