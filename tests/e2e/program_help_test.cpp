// Every program the build puts in its program folder, product or test or
// benchmark, answers "--help" with a usage line and exit 0, and an unknown
// option with the reason and the usage on standard error and exit 2. The
// test suites themselves (GoogleTest's own "--help") and libraries are left
// out.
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

// Runs the program with the arguments and no input; killed after 60 s.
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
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

std::filesystem::path programFolder() { return std::filesystem::path(hv::test::binaryPath("x")).parent_path(); }

// Every executable of the program folder but libraries and the test suites:
// those are GoogleTest runners whose command line is GoogleTest's own. The
// benchmarks are programs of this build with their own command lines and
// are checked like the rest.
std::vector<std::filesystem::path> programs() {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(programFolder())) {
    const auto name = entry.path().filename().string();
    if (!entry.is_regular_file() || ::access(entry.path().c_str(), X_OK) != 0) continue;
    if (name.ends_with("_test") || name.ends_with(".so")) continue;
    found.push_back(entry.path());
  }
  return found;
}

// The system's own programs speak Turkish, the test and benchmark programs English.
bool startsWithUsage(const std::string& text) { return text.starts_with("usage: ") || text.starts_with("kullanım: "); }

TEST(Programs, AnswerHelpWithAUsageLineAndRefuseAnUnknownOptionWithAReason) {
  const auto all = programs();
  ASSERT_FALSE(all.empty());
  for (const auto& program : all) {
    const auto help = run(program, {"--help"});
    EXPECT_EQ(help.exitCode, 0) << program;
    EXPECT_TRUE(startsWithUsage(help.out)) << program << ": " << help.out;
    // The desktop program ignores what it does not know (it would open its
    // window); its usage says so.
    if (program.filename() == "Halvio") continue;
    const auto wrong = run(program, {"--no-such-option"});
    EXPECT_EQ(wrong.exitCode, 2) << program;
    EXPECT_TRUE(startsWithUsage(wrong.err.substr(wrong.err.find('\n') + 1))) << program << ": " << wrong.err;
    EXPECT_NE(wrong.err.substr(0, wrong.err.find('\n')).find("--no-such-option"), std::string::npos)
        << program << ": " << wrong.err;
  }
}

TEST(Programs, TheUpdaterRunsOnItsOwn) {
  const auto updater = programFolder() / "Update.sh";
  if (!std::filesystem::exists(programFolder() / "Halvio")) GTEST_SKIP() << "a build of the core alone";
  ASSERT_TRUE(std::filesystem::exists(updater));
  EXPECT_EQ(::access(updater.c_str(), X_OK), 0);
  EXPECT_EQ(run(updater, {"--help"}).exitCode, 0);
}

TEST(Programs, TheDesktopProgramsHelpNamesItsTestSwitches) {
  const auto program = hv::test::binaryPath("Halvio");
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "a build of the core alone";
  const auto help = run(program, {"--help"});
  for (const char* option : {"--directory-check", "--meeting-design-preview", "--camera-preview", "--support-only"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option << " missing from:\n" << help.out;
}

TEST(Programs, TheBackEndsCommandsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string said;  // in the first line of standard output (exit 0) or error
  };
  const Case cases[] = {
      {{"add-account", "--help"}, 0, "kullanım: halvio-cloud add-account"},
      {{"account", "--help"}, 0, "kullanım: halvio-cloud add-account"},
      {{"update", "--help"}, 0, "kullanım: halvio-cloud update publish"},
      {{"update", "publish", "--help"}, 0, "kullanım: halvio-cloud update publish"},
      {{"update", "publish", "--key", "k.pem", "--version", "1.x", "paket.tar.gz"}, 2, "geçersiz sürüm \"1.x\""},
      {{"update", "publish", "--key", "k.pem", "paket.tar.gz"}, 2, "--version eksik"},
      {{"update", "publish", "--version", "1.2", "paket.tar.gz"}, 2, "--key eksik"},
      {{"update", "publish", "--key", "k.pem", "--version"}, 2, "--version için değer eksik"},
      {{"update", "remove"}, 2, "bilinmeyen işlem: update remove"},
      {{"account", "freeze", "a@example.com"}, 2, "bilinmeyen işlem: account freeze"},
      {{"ticket", "reply", "--data"}, 2, "--data için klasör eksik"},
      {{"ticket", "reply", "NO"}, 2, "yanıt metni eksik"},
      {{"block-account", "a@example.com", "b@example.com"}, 2, "fazla bağımsız değişken: b@example.com"},
      {{"--port", "70000"}, 2, "geçersiz bağlantı noktası"},
      {{"--sign-ups-per-address", "0"}, 2, "geçersiz anonim hesap sınırı"},
      {{"--documents-per-address", "1000x"}, 2, "geçersiz belge sınırı"},
      {{"--data"}, 2, "--data için değer eksik"},
  };
  const auto program = hv::test::binaryPath("halvio-cloud");
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "a build of the core alone";
  for (const auto& c : cases) {
    const auto outcome = run(program, c.arguments);
    const std::string& text = c.exitCode == 0 ? outcome.out : outcome.err;
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.arguments[0] << " " << c.arguments.back();
    EXPECT_NE(text.substr(0, text.find('\n')).find(c.said), std::string::npos) << text;
  }
}

}  // namespace
