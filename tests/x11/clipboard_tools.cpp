/*
 * Runs outside tools as another X client would and collects what they print. runTool starts a
 * program with stdin and stderr on /dev/null and its stdout in a pipe, reads until end of file or
 * a 30 s deadline (killing it then), and reaps it. readClipboardWithXclip reads the clipboard
 * through runTool. ownClipboardWithXclip writes the content to a scratch file, notes the current
 * CLIPBOARD owner, starts xclip, then polls until a different owner appears.
 */
#include "x11/clipboard_tools.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace hv::test {

std::string runTool(const std::vector<std::string>& arguments) {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child except the dup2 copy on its stdout; a
  // leaked write end would keep the read loop from ever seeing end of file.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = arguments;
  std::vector<char*> argv;
  for (auto& argument : copy) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The parent's write end is closed next in every case, so the tool's exit alone ends the
  // reading.
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (failed != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " + arguments[0]);
  }
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{out[0], POLLIN, 0};
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    // On timeout or interruption the remaining time is computed again, and the deadline check ends
    // the loop.
    if (::poll(&fd, 1, int(left.count())) <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::read(out[0], chunk, sizeof chunk);
    // Zero means every write end is closed: the tool exited or shut its stdout.
    if (n <= 0) break;
    output.append(chunk, std::size_t(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return output;
}

std::string readClipboardWithXclip(const std::string& display, const std::string& target) {
  return runTool({"xclip", "-display", display, "-selection", "clipboard", "-t", target, "-o"});
}

bool waitForClipboardOwner(Display* connection, Window previous) {
  const Atom clipboard = XInternAtom(connection, "CLIPBOARD", False);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const Window owner = XGetSelectionOwner(connection, clipboard);
    // With previous as None, any owner at all counts.
    if (owner != None && owner != previous) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::unique_ptr<ChildProcess> ownClipboardWithXclip(Display* connection, const std::string& display,
                                                    const std::string& target, const std::string& content,
                                                    const std::filesystem::path& scratch) {
  // Process id plus steady-clock ticks keeps two offers in one scratch folder from sharing a file.
  const auto file = scratch / ("clipboard-" + std::to_string(::getpid()) + "-" +
                               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  // The temporary stream closes at the end of this statement, so the whole content is on disk
  // before xclip reads it.
  std::ofstream(file, std::ios::binary) << content;
  const Window before = XGetSelectionOwner(connection, XInternAtom(connection, "CLIPBOARD", False));
  // In the foreground, so that it is ended by its pid like everything a test starts.
  auto owner = std::make_unique<ChildProcess>(
      "/usr/bin/xclip",
      std::vector<std::string>{"-display", display, "-selection", "clipboard", "-t", target, "-quiet", "-i", file.string()});
  if (!waitForClipboardOwner(connection, before)) throw std::runtime_error("xclip did not take the clipboard");
  return owner;
}

}  // namespace hv::test
