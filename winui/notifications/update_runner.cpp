#include "notifications/update_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>


extern char** environ;

namespace nativeui {
namespace {

constexpr std::size_t kResultLimit = 1 << 20;
// How often a wait looks at the closing flag.
constexpr std::chrono::milliseconds kClosingSlice{50};

// A script whose end could not be confirmed: no other run starts while it lives.
std::mutex lingeringMutex;
int lingeringPidfd = -1;
pid_t lingeringPid = -1;

int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool ended(int pidfd, int timeoutMs) {
  pollfd entry{pidfd, POLLIN, 0};
  int ready;
  do ready = ::poll(&entry, 1, timeoutMs);
  while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// True while an earlier script that outlived its kill still runs.
bool earlierRunLives() {
  std::lock_guard lock(lingeringMutex);
  if (lingeringPidfd < 0) return false;
  if (!ended(lingeringPidfd, 0)) return true;
  ::waitpid(lingeringPid, nullptr, WNOHANG);
  ::close(lingeringPidfd);
  lingeringPidfd = -1;
  lingeringPid = -1;
  return false;
}

// Waits for the process up to `limit`; false at the limit, or as soon as the
// closing flag is set.
bool waitFor(int pidfd, std::chrono::milliseconds limit, std::atomic<bool> const* closing) {
  auto const deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (closing && closing->load()) return false;
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ended(pidfd, 0);
    auto const slice = closing ? std::min(left, kClosingSlice) : left;
    if (ended(pidfd, static_cast<int>(slice.count()))) return true;
  }
}

// SIGKILL to the whole group, then up to killWait for the leader: true when it ended.
bool killGroup(pid_t pid, int pidfd, std::chrono::milliseconds killWait) {
  if (::kill(-pid, SIGKILL) != 0 && errno != ESRCH) return false;
  return ended(pidfd, static_cast<int>(killWait.count()));
}

std::filesystem::path makeResultFolder(std::filesystem::path const& fallback) {
  std::filesystem::path base;
  if (char const* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') base = runtime;
  std::error_code error;
  if (base.empty() || !std::filesystem::is_directory(base, error)) base = fallback;
  if (base.empty()) throw std::runtime_error(kUpdateStartFailed);
  std::filesystem::create_directories(base, error);
  std::string pattern = (base / "Halvio-Update-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error(kUpdateStartFailed);
  return pattern;
}

void removeResult(std::filesystem::path const& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  std::filesystem::remove(file.parent_path(), ignored);
}

// The file's bytes: nothing when it is missing, not a plain file or too large.
std::optional<std::string> readResult(std::filesystem::path const& file) {
  int const fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info{};
  std::string bytes;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= kResultLimit) {
    char buffer[65536];
    for (;;) {
      ssize_t const got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
      if (bytes.size() > kResultLimit) break;
    }
  } else {
    ::close(fd);
    return std::nullopt;
  }
  ::close(fd);
  if (bytes.size() > kResultLimit) return std::nullopt;
  return bytes;
}

pid_t spawnScript(UpdateRun const& run, bool install, std::filesystem::path const& resultFile) {
  std::vector<std::string> words = {"/bin/sh",    run.script.string(),   "-Mode",       install ? "Install" : "Check",
                                    "-AppFolder", run.appFolder.string(), "-ResultFile", resultFile.string(),
                                    "-ParentPid", std::to_string(::getpid())};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, run.appFolder.c_str());
  // A group of its own, so that a timeout ends everything the script started;
  // and the default signal state, whatever this program blocks.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int const failed = ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return failed == 0 ? pid : -1;
}

// What an install result says, under the two shapes the program trusts.
nlohmann::json trustedInstallResult(nlohmann::json value) {
  if (!value.is_object()) return unverifiedUpdateResult();
  auto const ready = value.find("Ready");
  bool const isReady = ready != value.end() && ready->is_boolean() && ready->get<bool>();
  auto const spawned = value.find("ApplySpawnAttempted");
  auto const error = value.find("Error");
  if (spawned != value.end() && spawned->is_boolean() && !spawned->get<bool>() && error != value.end() &&
      error->is_string()) {
    if (!isReady && error->get<std::string>().empty()) return unverifiedUpdateResult();
    if (!isReady) value["Ready"] = false;
    return value;
  }
  return isReady ? value : unverifiedUpdateResult();
}

}  // namespace

nlohmann::json unverifiedUpdateResult() {
  return {{"Error",
           "Güncelleme sonucu doğrulanamadı. Güvenlik için yeni bağlantı ve paylaşım bekletiliyor; uygulamayı kapatıp "
           "yeniden açın."},
          {"LockMustRemain", true}};
}

bool updateScriptTrusted(std::filesystem::path const& script) {
  struct stat file{}, folder{};
  if (::lstat(script.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
  if (file.st_uid != 0 && file.st_uid != ::getuid()) return false;
  if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  auto const parent = script.has_parent_path() ? script.parent_path() : std::filesystem::path(".");
  if (::stat(parent.c_str(), &folder) != 0) return false;
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

nlohmann::json runUpdateScript(std::string_view mode, UpdateRun const& run) {
  bool const install = mode == "Install";
  if (earlierRunLives()) return {{"Error", kUpdateEndUnconfirmed}};
  if (!updateScriptTrusted(run.script)) throw std::runtime_error(kUpdateStartFailed);
  auto const resultFile = makeResultFolder(run.fallbackFolder) / "result.json";
  pid_t const pid = spawnScript(run, install, resultFile);
  int const pidfd = pid > 0 ? openPidfd(pid) : -1;
  if (pidfd < 0) {
    if (pid > 0) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    removeResult(resultFile);
    throw std::runtime_error(kUpdateStartFailed);
  }

  if (!waitFor(pidfd, run.timeout, run.closing)) {
    // An install that is no longer waited for keeps running: it may be
    // applying the update, and the lock stays held while the program ends.
    if (install && run.closing && run.closing->load()) {
      ::close(pidfd);
      return unverifiedUpdateResult();
    }
    bool const stopped = killGroup(pid, pidfd, run.killWait);
    if (stopped) {
      ::waitpid(pid, nullptr, 0);
      ::close(pidfd);
    } else {
      std::lock_guard lock(lingeringMutex);
      if (lingeringPidfd >= 0) ::close(lingeringPidfd);
      lingeringPidfd = pidfd;
      lingeringPid = pid;
    }
    if (install) return unverifiedUpdateResult();
    if (!stopped) return {{"Error", kUpdateEndUnconfirmed}};
    removeResult(resultFile);
    throw std::runtime_error(kUpdateTimedOut);
  }
  ::waitpid(pid, nullptr, 0);
  ::close(pidfd);

  nlohmann::json value;  // null when the file is missing or unreadable
  if (auto const bytes = readResult(resultFile)) {
    // One JSON value; a leading byte-order mark and anything after it are ignored.
    std::istringstream in(*bytes);
    try {
      in >> value;
    } catch (nlohmann::json::exception const& error) {  // a syntax error or a number too large
      removeResult(resultFile);
      if (install) return unverifiedUpdateResult();
      throw std::runtime_error(error.what());
    }
  }
  removeResult(resultFile);
  if (install) return trustedInstallResult(std::move(value));
  if (!value.is_object()) throw std::runtime_error(kUpdateNoAnswer);
  return value;
}

}  // namespace nativeui
