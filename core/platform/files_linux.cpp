#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"

namespace hv::platform {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // close() can report a delayed write error; it must not be lost.
  std::error_code close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code() : lastError();
  }

 private:
  int fd_;
};

std::error_code writeAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// A rename is only durable once the folder entry itself reached the disk.
std::error_code syncFolder(const std::filesystem::path& folder) {
  const auto name = folder.empty() ? std::filesystem::path(".") : folder;
  FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return lastError();
  if (::fsync(fd.get()) != 0) return lastError();
  return fd.close();
}

// Writes and syncs a new file; removes it again when anything fails.
std::error_code writeSyncedFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                int extraFlags) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extraFlags, 0600));
  if (fd.get() < 0) return lastError();
  std::error_code error = writeAll(fd.get(), bytes);
  if (!error && ::fsync(fd.get()) != 0) error = lastError();
  if (!error) error = fd.close();
  if (error) ::unlink(path.c_str());
  return error;
}

}  // namespace

std::error_code replaceFileAtomically(const std::filesystem::path& path,
                                      std::span<const std::uint8_t> bytes) {
  auto temporary = path;
  temporary += ".tmp";
  if (auto error = writeSyncedFile(temporary, bytes, O_TRUNC)) return error;
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const auto error = lastError();
    ::unlink(temporary.c_str());
    return error;
  }
  return syncFolder(path.parent_path());
}

std::error_code createFileAtomically(const std::filesystem::path& path,
                                     std::span<const std::uint8_t> bytes) {
  // A private temporary name: racing creators must not share one.
  std::uint64_t salt = 0;
  if (!randomBytes(&salt, sizeof salt)) return {EIO, std::generic_category()};
  auto temporary = path;
  temporary += ".new-" + std::to_string(::getpid()) + "-" + std::to_string(salt);
  if (auto error = writeSyncedFile(temporary, bytes, O_EXCL)) return error;
  if (auto error = moveWithoutReplacing(temporary, path)) {
    ::unlink(temporary.c_str());
    return error;
  }
  return {};
}

std::error_code moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Plain rename() would silently replace an existing target and lose it.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return lastError();
  return syncFolder(to.parent_path());
}

std::error_code moveWithoutReplacing(int folder, const std::string& from, const std::string& to) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) != 0) return lastError();
  // A descriptor opened as a path only cannot be synced; the folder is
  // opened once more through it for reading.
  FileDescriptor readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.get() < 0) return lastError();
  if (::fsync(readable.get()) != 0) return lastError();
  return readable.close();
}

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path,
                                                       std::error_code& error) {
  error.clear();
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    error = lastError();
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = lastError();
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

std::uint64_t tickCount() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace hv::platform
