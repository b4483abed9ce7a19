/*
 * Implements the folder, file and known-folder services on Linux by working through descriptors: a
 * Folder holds a path-only descriptor, and each operation names its target relative to it with the
 * *at system calls. Confined folders send their opens through openConfined, which asks the
 * kernel's openat2 to refuse links, mount crossings and climbing out. When the kernel lacks
 * openat2, openConfined switches once per process to an element-by-element walk. File owns one
 * descriptor, loops over short reads and writes, and starts writeback in steps as it grows so that
 * the closing sync finds little left. statusAt turns statx into NameStatus for both Folder and
 * File, and the XDG user-dirs settings are parsed and cached on first use.
 */
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace hv::platform {
namespace {

// Wraps errno in the generic category, so callers such as leadsOut can compare the result with
// std::errc values.
std::error_code lastError() { return {errno, std::generic_category()}; }

// Written bytes handed to the disk at a time while a file is being written.
constexpr std::uint64_t kWritebackStep = 8u << 20;

// Nothing below a confined folder may be reached through a symbolic link, on
// another mount, or by climbing above the folder; the kernel checks this
// while it resolves, so nothing can change the path between check and use.
constexpr std::uint64_t kConfined = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;

// Calls openat2 through syscall with the confined resolve flags; the kernel rejects a nonzero mode
// without O_CREAT, so mode is passed only for creation. On a kernel without openat2 it returns -1
// with ENOSYS.
int openConfinedKernel(int folder, const char* path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = kConfined;
  return static_cast<int>(::syscall(SYS_openat2, folder, path, &how, sizeof how));
}

// The device of an open descriptor, or dev_t(-1) when fstat fails.
dev_t deviceOf(int descriptor) {
  struct stat info {};
  return ::fstat(descriptor, &info) == 0 ? info.st_dev : dev_t(-1);
}

// The same rule element by element, for kernels without openat2: every
// element is opened without following a link and must stay on the folder's
// device. A bind mount of the same file system is not seen here.
int openConfinedWalk(int folder, const std::filesystem::path& path, int flags, mode_t mode) {
  // Read once from the starting folder; every opened element must sit on this device.
  const dev_t device = deviceOf(folder);
  std::vector<std::string> elements;
  // Splits the path before anything is opened, so any '..' or absolute part is refused up front:
  // "a/./b" gives the elements a and b, while "a/../b" or "/etc" fails at once with EXDEV, which
  // leadsOut counts as leaving the folder.
  for (const auto& element : path) {
    const std::string text = element.string();
    if (text.empty() || text == ".") continue;
    if (text == ".." || element.has_root_directory()) {
      errno = EXDEV;
      return -1;
    }
    elements.push_back(text);
  }
  // An empty or all-"." path opens the folder itself with the caller's flags.
  if (elements.empty()) return ::openat(folder, ".", flags | O_CLOEXEC, mode);
  // A duplicate, so that replacing or destroying current closes only descriptors this walk opened
  // and never the caller's folder.
  File current(::dup(folder));
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const bool last = i + 1 == elements.size();
    // Intermediate elements are opened as path-only directories and the last with the caller's
    // flags; O_NOFOLLOW on each keeps a link from being followed at any step.
    const int next = ::openat(current.descriptor(), elements[i].c_str(),
                              (last ? flags : O_PATH | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC, mode);
    if (next < 0) return -1;
    struct stat info {};
    // Checked on what was actually opened, so a mount met on the way is caught after its open;
    // that descriptor is closed before failing.
    if (::fstat(next, &info) != 0 || info.st_dev != device) {
      ::close(next);
      errno = EXDEV;
      return -1;
    }
    // The caller takes ownership of the last descriptor; each intermediate one is closed when
    // current is replaced or goes out of scope.
    if (last) return next;
    current = File(next);
  }
  return -1;
}

int openConfined(int folder, const std::filesystem::path& path, int flags, mode_t mode) {
  // Shared by all threads: the first ENOSYS switches every later call straight to the walk.
  // Relaxed order suffices, because a stale true costs only one more failing openat2 call.
  static std::atomic<bool> kernelHasIt{true};
  if (kernelHasIt.load(std::memory_order_relaxed)) {
    // openat2 needs a path to resolve, so the folder itself is named as ".".
    const int descriptor = openConfinedKernel(folder, path.empty() ? "." : path.c_str(), flags, mode);
    // Any other error, including the ELOOP or EXDEV of a refused escape, is the answer and is not
    // retried through the walk.
    if (descriptor >= 0 || errno != ENOSYS) return descriptor;
    kernelHasIt.store(false, std::memory_order_relaxed);
  }
  return openConfinedWalk(folder, path, flags, mode);
}

// Trusts the attribute only when the mask says the kernel reports it; otherwise the answer is
// false.
bool isMountRoot(const struct statx& info) {
  return (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

std::error_code statusAt(int folder, const char* name, bool follow, NameStatus& status) {
  struct statx info {};
  // An empty name means the descriptor itself (AT_EMPTY_PATH), which is how File::status asks
  // about an open file.
  const int flags = (follow ? 0 : AT_SYMLINK_NOFOLLOW) | (*name == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(folder, name, flags, STATX_TYPE | STATX_SIZE, &info) != 0) return lastError();
  status.exists = true;
  status.regular = S_ISREG(info.stx_mode);
  status.directory = S_ISDIR(info.stx_mode);
  status.link = S_ISLNK(info.stx_mode);
  // The folder itself, asked for as "" or ".", is never reported as a mount point: only entering a
  // name below it can cross into another mount.
  status.mountPoint = isMountRoot(info) && *name != '\0' && std::string_view(name) != ".";
  // Size stays 0 for anything but a regular file.
  status.size = status.regular ? info.stx_size : 0;
  return {};
}

}  // namespace

// Closes this file first, then takes the other's descriptor and writeback counters, leaving the
// other closed; a self-move does nothing.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd = std::exchange(other.fd, -1);
    written = std::exchange(other.written, 0);
    handedToDisk = std::exchange(other.handedToDisk, 0);
  }
  return *this;
}

std::error_code File::close() {
  // fd becomes -1 before the call, so a failing close is never retried and the destructor's later
  // close does nothing.
  const int closing = std::exchange(fd, -1);
  written = handedToDisk = 0;
  return closing < 0 || ::close(closing) == 0 ? std::error_code() : lastError();
}

// Loops because read may return fewer bytes than asked; an interruption is retried, and a failure
// stops with error set and the count read so far. A 10-byte file read with length 16 returns 10
// and no error.
std::size_t File::read(std::uint8_t* buffer, std::size_t length, std::error_code& error) {
  error.clear();
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::read(fd, buffer + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = lastError();
      break;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Loops over partial writes and retries interruptions; on a failure the counters stay as they
// were, so part of data may already be in the file without being counted.
std::error_code File::writeAll(const std::uint8_t* data, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, data + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    done += static_cast<std::size_t>(n);
  }
  // With the 8 MiB step and 3 MiB writes, the third write brings written to 9 MiB and starts
  // writeback of bytes 0 to 9 MiB; the sixth, at 18 MiB, starts 9 to 18 MiB. Offsets count from
  // the file's start, which matches its bytes when everything came through writeAll into a file
  // that began empty.
  written += length;
  // The disk starts on what was written while more arrives, so the sync
  // that completes a file finds little left to do.
  if (written - handedToDisk >= kWritebackStep) {
    ::sync_file_range(fd, static_cast<off64_t>(handedToDisk), static_cast<off64_t>(written - handedToDisk),
                      SYNC_FILE_RANGE_WRITE);
    // SYNC_FILE_RANGE_WRITE only starts the writeback and does not wait for it; sync() is still
    // what makes the content durable.
    handedToDisk = written;
  }
  return {};
}

// Asks with an empty name, so statusAt describes the descriptor itself without following anything;
// mountPoint is therefore always false here.
NameStatus File::status(std::error_code& error) const {
  NameStatus status;
  error = statusAt(fd, "", false, status);
  return status;
}

// A write error the system noticed only after writeAll returned surfaces here.
std::error_code File::sync() { return ::fsync(fd) == 0 ? std::error_code() : lastError(); }

// ELOOP comes from a refused link (RESOLVE_NO_SYMLINKS or O_NOFOLLOW) and EXDEV from a refused
// mount crossing or climb, from openat2 and from the walk alike.
bool leadsOut(const std::error_code& error) {
  return error == std::errc::too_many_symbolic_link_levels || error == std::errc::cross_device_link;
}

// The descriptor is path-only, enough for the *at calls. Confined adds O_NOFOLLOW, which covers
// only the last element; earlier elements of path are resolved normally. On failure the returned
// folder is closed and error holds errno.
Folder Folder::open(const std::filesystem::path& path, bool confined, std::error_code& error) {
  error.clear();
  Folder folder;
  folder.confinedTo = confined;
  folder.handle = File(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (confined ? O_NOFOLLOW : 0)));
  if (!folder.handle.isOpen()) error = lastError();
  return folder;
}

// Inherits confinement; an unconfined folder resolves relative with plain openat, following links
// and '..', and an empty relative reopens this folder.
Folder Folder::below(const std::filesystem::path& relative, std::error_code& error) const {
  error.clear();
  Folder folder;
  folder.confinedTo = confinedTo;
  const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  folder.handle = File(confinedTo ? openConfined(handle.descriptor(), relative, flags, 0)
                                  : ::openat(handle.descriptor(), relative.empty() ? "." : relative.c_str(), flags));
  if (!folder.handle.isOpen()) error = lastError();
  return folder;
}

NameStatus Folder::status(const std::string& name, bool followLinks, std::error_code& error) const {
  NameStatus status;
  // Confinement overrides followLinks, so below a confined folder a link is always reported as a
  // link, never as its target.
  error = statusAt(handle.descriptor(), name.c_str(), followLinks && !confinedTo, status);
  return status;
}

File Folder::openForReading(const std::string& name, std::error_code& error) const {
  error.clear();
  // Without O_NONBLOCK, opening a named pipe would wait for a writer forever.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
  // The name is a single element, so a confined open checks just that one step; openConfined adds
  // O_CLOEXEC itself.
  File file(confinedTo ? openConfined(handle.descriptor(), name, flags, 0)
                       : ::openat(handle.descriptor(), name.c_str(), flags | O_CLOEXEC));
  if (!file.isOpen()) {
    error = lastError();
    return file;
  }
  // Blocking is restored after the open so that File::read waits for data instead of failing with
  // EAGAIN; if the flags cannot be read, the file stays non-blocking.
  const int status = ::fcntl(file.descriptor(), F_GETFL);
  if (status >= 0) ::fcntl(file.descriptor(), F_SETFL, status & ~O_NONBLOCK);
  return file;
}

File Folder::createNew(const std::string& name, std::error_code& error) const {
  error.clear();
  // O_EXCL with O_CREAT fails with EEXIST on any existing name, a link included, so an existing
  // file is never opened or truncated; 0666 is narrowed by the process umask.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY;
  File file(confinedTo ? openConfined(handle.descriptor(), name, flags, 0666)
                       : ::openat(handle.descriptor(), name.c_str(), flags | O_CLOEXEC, 0666));
  if (!file.isOpen()) error = lastError();
  return file;
}

std::error_code Folder::removeFile(const std::string& name) const {
  // Flags 0 make unlinkat refuse a directory; a link named here is removed itself, not its target.
  return ::unlinkat(handle.descriptor(), name.c_str(), 0) == 0 ? std::error_code() : lastError();
}

std::error_code Folder::moveWithoutReplacing(const std::string& from, const std::string& to) const {
  // The rename and the folder sync that follows both go through this folder's descriptor, so no
  // path is resolved again.
  return platform::moveWithoutReplacing(handle.descriptor(), from, to);
}

std::error_code Folder::list(bool followLinks,
                             const std::function<void(const std::string&, const NameStatus&,
                                                      const std::error_code&)>& each) const {
  // The held descriptor is path-only and cannot be listed, so the folder is reopened for reading
  // through it.
  const int readable = ::openat(handle.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return lastError();
  // On success the stream owns readable and closedir releases it; only on failure is it closed by
  // hand.
  DIR* stream = ::fdopendir(readable);
  if (stream == nullptr) {
    const auto error = lastError();
    ::close(readable);
    return error;
  }
  const bool follow = followLinks && !confinedTo;
  std::error_code failure;
  for (;;) {
    // Cleared before each call: readdir returns null both at the end and on an error, and only
    // errno tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) failure = lastError();
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    NameStatus status;
    // Status is taken relative to the descriptor being listed, so each entry is described in the
    // folder actually read.
    std::error_code statusError = statusAt(readable, entry->d_name, follow, status);
    // A link whose target is gone is still an entry of the folder.
    if (follow && statusError == std::errc::no_such_file_or_directory)
      statusError = statusAt(readable, entry->d_name, false, status);
    // A status error goes to each with the name and the listing goes on; only a failing readdir
    // ends it early. For a dangling link asked with follow, the second statusAt reports it with
    // exists and link set.
    each(std::string(name), status, statusError);
  }
  ::closedir(stream);
  return failure;
}

// Relative paths resolve against the current directory; a path that cannot be read gives false.
bool isLinkOrMountPoint(const std::filesystem::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &info) != 0) return false;
  if (S_ISLNK(info.stx_mode) || isMountRoot(info)) return true;
  // When the kernel reports the mount attribute, its false answer is final; a path without a
  // parent, such as the bare name "data", cannot be compared and gives false.
  if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 || !path.has_parent_path()) return false;
  // Without the kernel's mount flag: another device than the parent's.
  struct statx parent {};
  // A parent that cannot be read also gives false.
  return ::statx(AT_FDCWD, path.parent_path().c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &parent) == 0 &&
         (parent.stx_dev_major != info.stx_dev_major || parent.stx_dev_minor != info.stx_dev_minor);
}

// lstat does not follow the final element, so only a link itself counts; any failure gives false.
bool isSymbolicLink(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::optional<std::filesystem::path> userDirFromSettings(const std::string& text, const std::string& key,
                                                         const std::filesystem::path& home) {
  // Reads every line; each match overwrites found, so the last matching line wins.
  std::istringstream lines(text);
  std::string line;
  std::optional<std::filesystem::path> found;
  while (std::getline(lines, line)) {
    const auto start = line.find_first_not_of(" \t");
    // Skips blank lines and lines whose first non-blank character is '#'.
    if (start == std::string::npos || line[start] == '#') continue;
    // Requires the key immediately followed by =", so a longer key that merely starts with it does
    // not match.
    if (line.compare(start, key.size() + 2, key + "=\"") != 0) continue;
    const auto open = start + key.size() + 2;
    const auto close = line.find('"', open);
    // A value without its closing quote is ignored.
    if (close == std::string::npos) continue;
    // With key XDG_DOCUMENTS_DIR and the line XDG_DOCUMENTS_DIR="$HOME/Work/Papers", found becomes
    // home/Work/Papers; a relative value such as "Papers" matches no branch below and leaves found
    // unchanged.
    const std::string value = line.substr(open, close - open);
    // The file's format allows only "$HOME/..." and absolute paths.
    if (value == "$HOME")
      found = home;
    else if (value.rfind("$HOME/", 0) == 0)
      found = home / value.substr(6);
    else if (!value.empty() && value.front() == '/')
      found = std::filesystem::path(value);
  }
  return found;
}

std::optional<std::filesystem::path> knownFolder(KnownFolder which) {
  struct Folders {
    std::optional<std::filesystem::path> desktop, documents;
  };
  // Read once: the environment must not be read while another thread may
  // change it, and these folders do not move during a run.
  static const Folders folders = [] {
    Folders result;
    const auto home = profileFolder();
    // Without a home folder both stay empty, and every call returns nothing.
    if (!home) return result;
    std::filesystem::path settings = *home / ".config";
    // XDG_CONFIG_HOME counts only when it is absolute; otherwise the settings are looked for in
    // $HOME/.config.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') settings = config;
    std::string text;
    // A missing or unreadable file leaves text empty, so both folders fall back to $HOME/Desktop
    // and $HOME/Documents.
    if (std::ifstream in(settings / "user-dirs.dirs"); in) text.assign(std::istreambuf_iterator<char>(in), {});
    result.desktop = userDirFromSettings(text, "XDG_DESKTOP_DIR", *home).value_or(*home / "Desktop");
    result.documents = userDirFromSettings(text, "XDG_DOCUMENTS_DIR", *home).value_or(*home / "Documents");
    return result;
  }();
  const auto& folder = which == KnownFolder::desktop ? folders.desktop : folders.documents;
  std::error_code error;
  // Existence is checked on every call, not cached, so a folder removed later yields nothing; the
  // error_code overload keeps is_directory from throwing.
  if (!folder || !std::filesystem::is_directory(*folder, error)) return std::nullopt;
  return folder;
}

// A single root, since the whole file system hangs below "/".
std::vector<std::string> fileSystemRoots() { return {"/"}; }

}  // namespace hv::platform
