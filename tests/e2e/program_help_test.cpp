// Every program the build puts in its program folder, product or test or
// benchmark, answers "--help" with a usage line and exit 0, and a wrong
// command line with the usage on standard error and exit 2. The test suites
// themselves (GoogleTest's own "--help") and libraries are left out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"

extern char** environ;

namespace {

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the program with the arguments and no input; killed after 20 s.
Outcome run(const std::string& program, const std::vector<std::string>& arguments) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  Outcome outcome;
  if (failed == 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&outcome.out, &outcome.err};
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
      if (::poll(fds, 2, 200) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
        if (n > 0) {
          into[i]->append(chunk, std::size_t(n));
        } else {
          fds[i].fd = -1;
          --open;
        }
      }
    }
    if (open > 0) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ::close(out[0]);
  ::close(err[0]);
  return outcome;
}

std::vector<std::filesystem::path> programs() {
  const std::filesystem::path folder = std::filesystem::path(hv::test::binaryPath("x")).parent_path();
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (!entry.is_regular_file() || ::access(entry.path().c_str(), X_OK) != 0) continue;
    if (name.ends_with("_test") || name.ends_with(".so") || name.find('.') != std::string::npos) continue;
    found.push_back(entry.path());
  }
  return found;
}

TEST(Programs, AnswerHelpWithAUsageLineAndRefuseWrongArguments) {
  const auto all = programs();
  ASSERT_FALSE(all.empty());
  for (const auto& program : all) {
    const auto help = run(program, {"--help"});
    EXPECT_EQ(help.exitCode, 0) << program;
    EXPECT_EQ(help.out.rfind("usage: ", 0), 0u) << program << ": " << help.out;
    // The desktop program takes its command line as the Windows program
    // does, ignoring what it does not know, and would open its window.
    if (program.filename() == "Halvio") continue;
    const auto wrong = run(program, {"--no-such-option", "no-such-value"});
    EXPECT_EQ(wrong.exitCode, 2) << program;
    EXPECT_NE(wrong.err.find("usage: "), std::string::npos) << program << ": " << wrong.err;
  }
}

}  // namespace
