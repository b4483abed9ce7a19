/*
 * Runs helper programs with posix_spawnp and waits for them against a deadline. Where the kernel
 * offers pidfd_open, the wait sleeps on that descriptor; otherwise it polls every 10 ms. The
 * calling order is startProgram, then waitForChild; if the wait returns nothing, the child still
 * runs and reapLater keeps it from remaining a zombie.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

// The child inherits this process's environment.
extern char** environ;

namespace hv::platform {

std::optional<pid_t> startProgram(const std::vector<std::string>& arguments) {
  // An empty vector has no program to look up.
  if (arguments.empty()) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::nullopt;
  }
  // The child's chatter goes nowhere; the program's own signal choices are
  // not the child's.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The empty mask unblocks every signal in the child. SIGPIPE goes back to its default because an
  // ignored disposition would survive the exec.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // Copies give the writable char pointers that the argument vector needs without touching the
  // caller's strings.
  std::vector<std::string> texts = arguments;
  std::vector<char*> vector;
  vector.reserve(texts.size() + 1);
  for (auto& text : texts) vector.push_back(text.data());
  vector.push_back(nullptr);
  pid_t child = -1;
  const int failed = posix_spawnp(&child, texts[0].c_str(), &actions, &attributes, vector.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return std::nullopt;
  return child;
}

std::optional<int> waitForChild(pid_t child, std::chrono::milliseconds wait) {
  // glibc 2.36 declares pidfd_open without C linkage; the system call serves.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int status = 0;
    // waitpid is checked first on every round, so a child that has already ended returns at once,
    // even when wait is zero.
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    // EINTR just retries. Other errors, such as a child that was already reaped, end the wait with
    // -1.
    if (ended == child || (ended < 0 && errno != EINTR)) {
      if (fd >= 0) ::close(fd);
      return ended == child ? status : -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (fd >= 0) {
      // The pidfd turns readable when the child ends and wakes the poll early. The poll's result
      // is ignored because the next waitpid decides.
      pollfd entry{fd, POLLIN, 0};
      ::poll(&entry, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
  // The child still runs and has not been reaped.
  if (fd >= 0) ::close(fd);
  return std::nullopt;
}

void reapLater(pid_t child) {
  // The detached thread blocks until the child ends, retries after EINTR, and discards the status.
  std::thread([child] {
    int ignored = 0;
    while (::waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace hv::platform
