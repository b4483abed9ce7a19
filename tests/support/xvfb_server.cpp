#include "support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace hv::test {

XvfbServer::XvfbServer(int width, int height, int depth, const std::vector<std::string>& options) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The server writes its display number to descriptor 3 once it accepts
  // connections; dup2 leaves the copy open across exec.
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
  std::vector<std::string> arguments = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", screen};
  arguments.insert(arguments.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int failed = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  if (failed != 0) {
    ::close(ready[0]);
    pid = -1;
    throw std::runtime_error("Xvfb cannot be started");
  }
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (number.empty() || number.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{ready[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fd, 1, int(left.count())) <= 0) break;
    char chunk[16];
    const ssize_t n = ::read(ready[0], chunk, sizeof chunk);
    if (n <= 0) break;
    number.append(chunk, std::size_t(n));
  }
  ::close(ready[0]);
  if (number.empty() || number.back() != '\n') {
    stop();
    throw std::runtime_error("Xvfb did not start");
  }
  number.pop_back();
  name = ":" + number;
}

XvfbServer::~XvfbServer() {
  stop();
  if (!heldLock.empty()) {
    // The socket file a killed server leaves, then the number itself.
    ::unlink(("/tmp/.X11-unix/X" + name.substr(1)).c_str());
    ::unlink(heldLock.c_str());
  }
}

void XvfbServer::crash() {
  if (pid <= 0) return;
  // An X server takes display N by its lock file "/tmp/.XN-lock", which holds
  // the owner's process id in 11 bytes; a server looking for a free number
  // skips N while that process lives. The lock is made to name this process
  // while the server still holds the number, and the server is then killed
  // without its own clean-up (which would remove the lock): no moment in
  // between leaves the number free.
  const std::string lock = "/tmp/.X" + name.substr(1) + "-lock";
  const std::string fresh = lock + "." + std::to_string(::getpid());
  char content[16];
  std::snprintf(content, sizeof content, "%10d\n", static_cast<int>(::getpid()));
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0444);
  const bool written = fd >= 0 && ::write(fd, content, 11) == 11;
  if (fd >= 0) ::close(fd);
  if (!written || ::rename(fresh.c_str(), lock.c_str()) != 0) {
    ::unlink(fresh.c_str());
    throw std::runtime_error("the display's lock file cannot be taken over");
  }
  heldLock = lock;
  ::kill(pid, SIGKILL);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

void XvfbServer::stop() {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

}  // namespace hv::test
