/*
 * Starts test programs as child processes. spawnProgram runs one with its output sent to files.
 * ChildProcess connects a pipe each way to the child's standard input and output. writeLine sends
 * text, and readLine splits what comes back into lines, keeping any partial line in buffered
 * between calls. expect skips lines until one has the wanted prefix. wait reaps the child once and
 * sets the pid to -1, so later kill, wait and destructor calls leave it alone.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

#ifndef HALVIO_DEFAULT_BIN_DIR
#define HALVIO_DEFAULT_BIN_DIR "."
#endif

namespace hv::test {

std::string binaryPath(const std::string& program) {
  // A name containing a slash is used as given. An empty HALVIO_BIN_DIR counts as unset, so
  // "halvio-cloud" becomes "./halvio-cloud" when only the "." default applies.
  if (program.find('/') != std::string::npos) return program;
  const char* folder = std::getenv("HALVIO_BIN_DIR");
  return std::string(folder != nullptr && *folder != 0 ? folder : HALVIO_DEFAULT_BIN_DIR) + "/" + program;
}

pid_t spawnProgram(const std::string& program, std::vector<std::string> arguments,
                   std::vector<std::string> environment, const std::string& outputFile,
                   const std::string& errorFile) {
  // argv[0] is the program path itself. The argument strings are taken by value, so .data() gives
  // writable pointers that stay valid until posix_spawn returns.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These open actions run only in the child: fd 1 and fd 2 become the named files, created with
  // mode 0600 or truncated.
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + program);
  return pid;
}

ChildProcess::ChildProcess(const std::string& program, std::vector<std::string> arguments) {
  int toChild[2], fromChild[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 actions give the child its
  // own copies on 0 and 1, and those copies lose the flag.
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  const std::string path = binaryPath(program);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int failed = posix_spawn(&child, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  // The parent keeps only the write end to the child and the read end from it. Closing the child's
  // ends above is what lets readLine see end of file once the child exits.
  input = toChild[1];
  output = fromChild[0];
  if (failed != 0) {
    child = -1;
    throw std::runtime_error("cannot start " + path);
  }
}

ChildProcess::~ChildProcess() {
  // Killing and then reaping leaves no zombie behind for the test process.
  if (child > 0) {
    ::kill(child, SIGKILL);
    wait();
  }
  if (input >= 0) ::close(input);
  if (output >= 0) ::close(output);
}

void ChildProcess::writeLine(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  // A write may be partial, so the loop continues from done until the line and its newline are all
  // out. A write that returns zero or fails throws.
  while (done < text.size()) {
    const ssize_t n = ::write(input, text.data() + done, text.size() - done);
    if (n <= 0) throw std::runtime_error("child input closed");
    done += std::size_t(n);
  }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Whole lines already buffered are returned first, without touching the pipe. The newline is
    // dropped and the rest stays for the next call.
    if (const auto end = buffered.find('\n'); end != std::string::npos) {
      std::string line = buffered.substr(0, end);
      buffered.erase(0, end + 1);
      return line;
    }
    // The time left is recomputed on each round, so several partial reads still end at the one
    // deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd entry{output, POLLIN, 0};
    // A poll timeout or error goes round again, and the deadline check above then returns nothing.
    if (::poll(&entry, 1, int(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(output, chunk, sizeof chunk);
    if (n <= 0) {
      // Only end of file (n == 0) marks the output as ended; a read error returns nothing without
      // marking it. Any partial line stays in buffered.
      outputClosed = n == 0;
      return std::nullopt;
    }
    buffered.append(chunk, std::size_t(n));
  }
}

std::string ChildProcess::expect(const std::string& prefix, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Each read gets the time left of the whole timeout, clamped at zero. Even at zero, readLine
    // still returns a line that is already buffered.
    const auto line = readLine(std::max(left, std::chrono::milliseconds(0)));
    if (!line) throw std::runtime_error("no line starting with \"" + prefix + "\"");
    // rfind at position 0 tests for a prefix. For example, prefix "port " and line "port 8080"
    // give "8080".
    if (line->rfind(prefix, 0) == 0) return line->substr(prefix.size());
  }
}

void ChildProcess::kill(int signal) {
  if (child > 0) ::kill(child, signal);
}

int ChildProcess::wait() {
  int status = 0;
  if (child > 0) {
    // waitpid is retried after EINTR. child becomes -1 regardless, so a second wait returns 0 at
    // once.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    child = -1;
  }
  return status;
}

}  // namespace hv::test
