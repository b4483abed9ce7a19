#include "support/xvfb_server.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace hv::test {

XvfbServer::XvfbServer(int width, int height, int depth, const std::vector<std::string>& options) {
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
  // -noreset: a server that resets when its last client leaves keeps a
  // client that connects during the reset waiting for ever on the setup
  // reply (seen with programs started one after another on one server).
  std::vector<std::string> arguments = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", screen};
  arguments.insert(arguments.end(), options.begin(), options.end());
  // Under load, with many servers starting and ending side by side, one now
  // and then ends before it names a display; the next attempt picks its
  // number afresh.
  for (int attempt = 0; attempt < 5; ++attempt)
    if (start(arguments)) return;
  throw std::runtime_error("Xvfb did not start");
}

bool XvfbServer::start(const std::vector<std::string>& arguments) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The server writes its display number to descriptor 3 once it accepts
  // connections; dup2 leaves the copy open across exec.
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv;
  for (auto& argument : copies) argv.push_back(argument.data());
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
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (number.empty() || number.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{ready[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fd, 1, int(left.count())) <= 0) break;
    char chunk[16];
    const ssize_t n = ::read(ready[0], chunk, sizeof chunk);
    if (n <= 0) {
      ended = n == 0;
      break;
    }
    number.append(chunk, std::size_t(n));
  }
  ::close(ready[0]);
  if (number.empty() || number.back() != '\n') {
    stop();
    // Only a server that ended by itself is tried again: one that never
    // answered would only make the test wait longer.
    if (ended) return false;
    throw std::runtime_error("Xvfb did not start");
  }
  number.pop_back();
  name = ":" + number;
  return true;
}

XvfbServer::~XvfbServer() {
  stop();
  for (const int socket : heldSockets) ::close(socket);
}

void XvfbServer::stop() {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

void XvfbServer::crash() {
  if (pid <= 0) return;
  // A server that looks for a display number takes the first whose sockets
  // it can bind (the lock file does not stop it), so a number a dead server
  // left is soon another test's. Its listening sockets are therefore taken
  // over before it dies: shut down, they refuse every connection, and while
  // they are open no other server can bind them.
  const std::string number = name.substr(1);
  std::set<std::string> inodes;
  {
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, references, protocol, flags, type, state, inode, path;
      if (!(fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> path)) continue;
      // Listening ones only: connections accepted from them show the same
      // path, and may go away meanwhile.
      const bool listening = std::stoul(flags, nullptr, 16) & 0x10000;
      if (listening && (path == "@/tmp/.X11-unix/X" + number || path == "/tmp/.X11-unix/X" + number))
        inodes.insert(inode);
    }
  }
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) throw std::runtime_error("pidfd_open of the X server failed");
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
    std::error_code unreadable;
    const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
    if (unreadable || target.rfind("socket:[", 0) != 0 || !inodes.count(target.substr(8, target.size() - 9))) continue;
    const int socket =
        static_cast<int>(::syscall(SYS_pidfd_getfd, process, std::stoi(entry.path().filename().string()), 0));
    if (socket >= 0) heldSockets.push_back(socket);
  }
  ::close(process);
  if (heldSockets.size() != inodes.size() || inodes.empty())
    throw std::runtime_error("the X server's listening sockets cannot be taken over");
  ::kill(pid, SIGKILL);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
  for (const int socket : heldSockets) {
    ::shutdown(socket, SHUT_RDWR);
    // Connections made just before the end wait in the queue for an accept
    // that would never come: accepted and closed, they read the end.
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
    for (int waiting; (waiting = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) ::close(waiting);
  }
}

}  // namespace hv::test
