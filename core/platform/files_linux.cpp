/*
 * Makes file writes durable on Linux: new content goes to a sibling temporary that writeSyncedFile
 * writes and fsyncs, then a rename puts it in place. The containing folder is synced so that the
 * rename itself persists. createFileAtomically pairs a private temporary name with
 * moveWithoutReplacing, so the final name appears only complete and only for one creator.
 * Whole-file reading and a boot-time millisecond clock are here as well.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_system.h"
#include "platform/platform.h"

namespace hv::platform {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// A rename is only durable once the folder entry itself reached the disk.
// The folder is opened for reading: a descriptor opened as a path only
// cannot be synced.
std::error_code syncFolder(int at, const char* name) {
  // The folder is closed explicitly, so a close error is returned rather than dropped.
  File folder(::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.isOpen()) return lastError();
  if (auto error = folder.sync()) return error;
  return folder.close();
}

std::error_code syncFolder(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, so for "state.json" the current directory is
  // synced.
  return syncFolder(AT_FDCWD, folder.empty() ? "." : folder.c_str());
}

// Writes and syncs a new file; removes it again when anything fails.
std::error_code writeSyncedFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                int extraFlags) {
  File file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extraFlags, 0600));
  if (!file.isOpen()) return lastError();
  std::error_code error = file.writeAll(bytes.data(), bytes.size());
  if (!error) error = file.sync();
  if (!error) error = file.close();
  // The partial file is removed, so no half-written temporary is left behind.
  if (error) ::unlink(path.c_str());
  return error;
}

}  // namespace

std::error_code replaceFileAtomically(const std::filesystem::path& path,
                                      std::span<const std::uint8_t> bytes) {
  auto temporary = path;
  temporary += ".tmp";
  // O_TRUNC lets a ".tmp" left by an earlier failed run be reused instead of failing.
  if (auto error = writeSyncedFile(temporary, bytes, O_TRUNC)) return error;
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const auto error = lastError();
    ::unlink(temporary.c_str());
    return error;
  }
  // The rename has already happened here, so an error from the folder sync is returned with the
  // new content in place.
  return syncFolder(path.parent_path());
}

std::error_code createFileAtomically(const std::filesystem::path& path,
                                     std::span<const std::uint8_t> bytes) {
  // A private temporary name: racing creators must not share one.
  std::uint64_t salt = 0;
  if (!randomBytes(&salt, sizeof salt)) return {EIO, std::generic_category()};
  auto temporary = path;
  // For example pid 4242 and salt 17 turn "a.key" into "a.key.new-4242-17".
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
  // Syncs through ".", so a path-only folder descriptor is reopened for reading before the fsync.
  return syncFolder(folder, ".");
}

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path,
                                                       std::error_code& error) {
  error.clear();
  File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.isOpen()) {
    error = lastError();
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  struct stat info {};
  if (::fstat(file.descriptor(), &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t chunk[16384];
  for (;;) {
    const std::size_t n = file.read(chunk, sizeof chunk, error);
    if (error) return std::nullopt;
    bytes.insert(bytes.end(), chunk, chunk + n);
    // read fills the whole chunk unless the file ended: a 20000-byte file reads 16384, then 3616
    // and stops; a file of exactly 16384 bytes needs one more read, which returns 0.
    if (n < sizeof chunk) break;  // the file ended
  }
  return bytes;
}

std::uint64_t tickCount() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  // 5 s and 250000000 ns give 5250 ms; CLOCK_BOOTTIME keeps counting through suspend.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace hv::platform
