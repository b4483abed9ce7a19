// Where the self-test's files go and how they are written: whole files
// through a temporary name in the same folder, so a failure never leaves a
// half-written report or capture.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common.h"
#include "self_test/self_test.h"
#include "shell/command_line.h"

namespace nativeui {

namespace {

constexpr std::string_view kOutputSwitch = "--ui-smoke-output";

[[noreturn]] void throwFileError(int error, std::filesystem::path const& path) {
  throw std::system_error(error, std::generic_category(), path.string());
}

void writeAll(int fd, std::string_view bytes, std::filesystem::path const& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t const n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int const error = n < 0 ? errno : EIO;
      ::close(fd);
      throwFileError(error, path);
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::filesystem::path selfTestFolder() {
  auto const chosen = switchValue(kOutputSwitch);
  if (!chosen || chosen->empty()) return exeFolder();
  std::error_code ignored;
  auto absolute = std::filesystem::absolute(std::filesystem::path(*chosen), ignored);
  return absolute.empty() ? std::filesystem::path(*chosen) : absolute;
}

void prepareSelfTestFolder() {
  auto const folder = selfTestFolder();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw std::system_error(error, folder.string());
  if (!std::filesystem::is_directory(folder, error)) throwFileError(ENOTDIR, folder);
}

void writeOutputFile(std::filesystem::path const& path, std::string_view bytes) {
  std::string pattern = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  int const fd = ::mkstemp(pattern.data());
  if (fd < 0) throwFileError(errno, path);
  std::filesystem::path const temporary(pattern);
  try {
    // mkstemp makes the file private; reports and captures are ordinary files.
    mode_t const mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    writeAll(fd, bytes, path);
    if (::close(fd) != 0) throwFileError(errno, path);
    if (::rename(temporary.c_str(), path.c_str()) != 0) throwFileError(errno, path);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

void writeReport(char const* name, std::vector<std::string_view> const& lines) {
  std::string text;
  for (auto const line : lines) {
    text += line;
    text += '\n';
  }
  writeOutputFile(selfTestFolder() / name, text);
}

void writeFailure(std::string_view message) {
  std::string const line = "FAIL: " + std::string(message);
  std::fprintf(stderr, "%s\n", line.c_str());
  try {
    writeOutputFile(selfTestFolder() / "cpp-winui-smoke.txt", line);
  } catch (std::exception const& error) {
    std::fprintf(stderr, "cpp-winui-smoke.txt yazılamadı: %s\n", error.what());
  }
  std::fflush(stderr);
}

std::filesystem::path systemTemporaryFolder() {
  char const* chosen = std::getenv("TMPDIR");
  std::filesystem::path folder = chosen && *chosen ? chosen : "/tmp";
  folder = folder.lexically_normal();
  // "/tmp/" and "/tmp" name one folder; parent_path() of a child gives the latter.
  if (folder.has_relative_path() && folder.filename().empty()) folder = folder.parent_path();
  return folder;
}

void makeRunFolder(std::filesystem::path const& folder) {
  // One mkdir: a folder (or a link) someone put there first is never used.
  if (::mkdir(folder.c_str(), 0700) == 0) return;
  if (errno == EEXIST) throw std::runtime_error("Test klasörü ayrılamadı.");
  throwFileError(errno, folder);
}

std::filesystem::path createRunFolder() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  long long const ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  auto const folder =
      systemTemporaryFolder() / ("Halvio-CppUiTest-" + std::to_string(::getpid()) + "-" + std::to_string(ms));
  makeRunFolder(folder);
  return folder;
}

bool removeRunFolder(std::filesystem::path const& folder) {
  if (folder.empty()) return false;
  auto normal = folder.lexically_normal();
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  // The temporary folder is computed again now, as the clean-up of a run
  // must: a folder made elsewhere is never removed.
  if (normal.parent_path() != systemTemporaryFolder() || normal.filename().empty()) return false;
  std::error_code ignored;
  std::filesystem::remove_all(normal, ignored);
  return true;
}

}  // namespace nativeui
