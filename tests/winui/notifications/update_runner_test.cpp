// The update script runner with small fake scripts: which install results are
// trusted, how the result file is read, timeouts that end the whole process
// group, the closing window, and the scripts it refuses to run.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "notifications/update_runner.h"
#include "support/temp_folder.h"

namespace {

using nativeui::UpdateRun;

// Reads the whole file as bytes; a missing file yields an empty string, which processState relies
// on.
std::string slurp(std::filesystem::path const& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder with the script in it; the script notes that it ran, its result
// file, and then does `body` with $result naming the result file.
class UpdateRunnerTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = hv::test::makeTempFolder("update-runner");
    ::chmod(folder_.c_str(), 0700);
    runtime_ = folder_ / "runtime";
    std::filesystem::create_directory(runtime_);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    app_ = folder_ / "app";
    std::filesystem::create_directory(app_);
    ::chmod(app_.c_str(), 0755);
    run_.script = app_ / "Update.sh";
    run_.appFolder = app_;
    // The fallback folder is not created here; the runner has to make it when it falls back.
    run_.fallbackFolder = folder_ / "fallback";
    // Room for a loaded machine; the timeout tests shorten it.
    run_.timeout = std::chrono::seconds(60);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The generated script reads -Mode and -ResultFile pairs and writes "mode resultpath" to ran;
  // ran and answer are found in app_, so the script runs with the app folder as its working
  // directory.
  void script(std::string const& body) {
    std::ofstream out(run_.script, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n"
           "while [ $# -gt 0 ]; do case \"$1\" in -ResultFile) result=$2; shift;; -Mode) mode=$2; shift;; esac; "
           "shift; done\n"
           "echo \"$mode $result\" > ran\n"
        << body << "\n";
    out.close();
    ::chmod(run_.script.c_str(), 0644);
  }
  // A script that writes these bytes as its result.
  void answers(std::string const& bytes) {
    std::ofstream(app_ / "answer", std::ios::binary) << bytes;
    script("cat answer > \"$result\"");
  }
  bool ran() const { return std::filesystem::exists(app_ / "ran"); }
  // Takes the text between the first space and the newline of ran, e.g. "Check
  // /run/Halvio-Update-x/r\n" gives "/run/Halvio-Update-x/r".
  std::filesystem::path resultFile() const {
    auto const line = slurp(app_ / "ran");
    return line.substr(line.find(' ') + 1, line.find('\n') - line.find(' ') - 1);
  }

  std::filesystem::path folder_, runtime_, app_;
  UpdateRun run_;
};

TEST_F(UpdateRunnerTest, AnInstallResultIsTrustedOnlyAsReadyOrACleanRefusal) {
  auto const unverified = nativeui::unverifiedUpdateResult();
  struct Case {
    char const* name;
    std::string bytes;  // empty: the script writes no file
    nlohmann::json expected;
  };
  // Only Ready true or a refusal with ApplySpawnAttempted false and non-empty Error come back as
  // they are, the refusal with Ready false added; every other shape becomes the unverified result.
  std::vector<Case> const cases = {
      {"ready", R"({"Ready":true,"Version":"2"})", {{"Ready", true}, {"Version", "2"}}},
      {"clean refusal", R"({"ApplySpawnAttempted":false,"Error":"x"})",
       {{"ApplySpawnAttempted", false}, {"Error", "x"}, {"Ready", false}}},
      {"refusal without text", R"({"ApplySpawnAttempted":false,"Error":""})", unverified},
      {"error with the apply step attempted", R"({"ApplySpawnAttempted":true,"Error":"x"})", unverified},
      {"not ready", R"({"Ready":false})", unverified},
      {"ready as text", R"({"Ready":"true"})", unverified},
      {"empty object", "{}", unverified},
      {"an array", "[true]", unverified},
      {"bad JSON", "{\"Ready\":", unverified},
      {"no file", "", unverified},
      {"byte-order mark and trailing text", "\xEF\xBB\xBF{\"Ready\":true} und weiter", {{"Ready", true}}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed so a stale record from the previous case cannot pass the check below.
    std::filesystem::remove(app_ / "ran");
    if (c.bytes.empty())
      script("true");
    else
      answers(c.bytes);
    EXPECT_EQ(nativeui::runUpdateScript("Install", run_), c.expected);
    EXPECT_EQ(slurp(app_ / "ran").substr(0, 8), "Install ");
    // Read and gone, folder and all.
    EXPECT_FALSE(std::filesystem::exists(resultFile().parent_path()));
  }
}

TEST_F(UpdateRunnerTest, TheResultLiesInAPrivateFolderOfTheRuntimeDirectory) {
  // The script reports the octal mode of its result file's folder before answering.
  script("stat -c %a \"$(dirname \"$result\")\" > mode; echo '{\"Available\":false}' > \"$result\"");
  EXPECT_EQ(nativeui::runUpdateScript("Check", run_), (nlohmann::json{{"Available", false}}));
  auto const file = resultFile();
  EXPECT_EQ(file.parent_path().parent_path(), runtime_);
  EXPECT_THAT(file.parent_path().filename().string(), testing::StartsWith("Halvio-Update-"));
  EXPECT_EQ(slurp(app_ / "mode"), "700\n");

  // Without a runtime directory: the fallback folder.
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(nativeui::runUpdateScript("Check", run_), (nlohmann::json{{"Available", false}}));
  EXPECT_EQ(resultFile().parent_path().parent_path(), run_.fallbackFolder);
}

TEST_F(UpdateRunnerTest, ACheckReturnsAnObjectOrRaises) {
  // A leading byte-order mark and text after the first JSON value are tolerated in a check too.
  answers("\xEF\xBB\xBF{\"Available\":true,\"Version\":\"1.2\",\"Extra\":[1]}\n\ntrailing");
  EXPECT_EQ(nativeui::runUpdateScript("Check", run_),
            (nlohmann::json{{"Available", true}, {"Version", "1.2"}, {"Extra", {1}}}));
  // Any mode other than "Install" is a check.
  nativeui::runUpdateScript("install", run_);
  EXPECT_EQ(slurp(app_ / "ran").substr(0, 6), "Check ");

  script("true");
  // No result file raises kUpdateNoAnswer; the inner catch checks the text and rethrows for
  // EXPECT_THROW.
  EXPECT_THROW(
      try { nativeui::runUpdateScript("Check", run_); } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), nativeui::kUpdateNoAnswer);
        throw;
      },
      std::runtime_error);
  // Unlike an install, a check raises on a non-object or broken JSON instead of returning a
  // default.
  answers("[1,2]");
  EXPECT_THROW(nativeui::runUpdateScript("Check", run_), std::runtime_error);
  answers("{\"Available\":");
  EXPECT_THROW(nativeui::runUpdateScript("Check", run_), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(resultFile()));
}

// The state letter of a process, or 0 when it is gone.
char processState(pid_t pid) {
  // The process name field may hold spaces or ')', so the state letter is found two bytes after
  // the last ')'; a missing /proc entry reads as empty and gives 0.
  auto const stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  auto const close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

bool goneOrZombie(pid_t pid) {
  // The orphan is reaped by whoever adopts it; a zombie is already dead.
  for (int i = 0; i < 200; ++i) {
    char const state = processState(pid);
    if (state == 0 || state == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(UpdateRunnerTest, ACheckThatTimesOutIsStoppedWithEverythingItStarted) {
  run_.timeout = std::chrono::seconds(1);
  // The backgrounded sleep outlives the shell's own work, so the child check shows the timeout
  // ending the whole process group, not only the script.
  script("sleep 60 & echo $! > child; echo '{}' > \"$result\"; wait");
  try {
    nativeui::runUpdateScript("Check", run_);
    FAIL() << "no timeout";
  } catch (std::runtime_error const& error) {
    EXPECT_STREQ(error.what(), nativeui::kUpdateTimedOut);
  }
  pid_t const child = std::stoi(slurp(app_ / "child"));
  EXPECT_TRUE(goneOrZombie(child));
  // A timed-out check also removes its result file.
  EXPECT_FALSE(std::filesystem::exists(resultFile()));
}

TEST_F(UpdateRunnerTest, AnInstallThatTimesOutIsUnverifiedAndLeavesItsFile) {
  run_.timeout = std::chrono::seconds(1);
  // The result is written before the hang, yet a timed-out install is still unverified, and its
  // file is kept.
  script("echo '{\"Ready\":true}' > \"$result\"; sleep 60 & echo $! > child; wait");
  EXPECT_EQ(nativeui::runUpdateScript("Install", run_), nativeui::unverifiedUpdateResult());
  EXPECT_TRUE(goneOrZombie(std::stoi(slurp(app_ / "child"))));
  EXPECT_TRUE(std::filesystem::exists(resultFile()));
}

TEST_F(UpdateRunnerTest, ClosingKillsACheckAndStopsWaitingForAnInstall) {
  std::atomic<bool> closing{false};
  run_.closing = &closing;
  run_.timeout = std::chrono::minutes(10);
  script("sleep 600 & echo $! > child; wait");
  // Sets closing only once the script's background child exists, so the runner is already waiting.
  std::thread closer([&] {
    while (!std::filesystem::exists(app_ / "child")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    closing = true;
  });
  EXPECT_THROW(nativeui::runUpdateScript("Check", run_), std::runtime_error);
  closer.join();
  EXPECT_TRUE(goneOrZombie(std::stoi(slurp(app_ / "child"))));

  // An install is left running (it may be applying the update).
  std::filesystem::remove(app_ / "child");
  script("sleep 600 & echo $! > child; wait");
  closing = false;
  std::thread again([&] {
    while (!std::filesystem::exists(app_ / "child")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    closing = true;
  });
  EXPECT_EQ(nativeui::runUpdateScript("Install", run_), nativeui::unverifiedUpdateResult());
  again.join();
  pid_t const child = std::stoi(slurp(app_ / "child"));
  // The install's child must still be alive here; the test then kills it itself.
  EXPECT_NE(processState(child), 0);
  ::kill(child, SIGKILL);
}

TEST_F(UpdateRunnerTest, AScriptThatOthersCouldHaveChangedIsNeverRun) {
  struct Case {
    char const* name;
    std::function<void()> spoil;
    // Marks cases that need root: giving a file to another owner works only as root, so they are
    // skipped otherwise.
    bool rootOnly;
  };
  std::vector<Case> const cases = {
      {"group-writable script", [&] { ::chmod(run_.script.c_str(), 0664); }, false},
      {"other-writable script", [&] { ::chmod(run_.script.c_str(), 0646); }, false},
      {"other-writable folder", [&] { ::chmod(app_.c_str(), 0757); }, false},
      {"group-writable folder", [&] { ::chmod(app_.c_str(), 0775); }, false},
      {"a symlink to a good script",
       [&] {
         std::filesystem::rename(run_.script, folder_ / "real.sh");
         std::filesystem::create_symlink(folder_ / "real.sh", run_.script);
       },
       false},
      {"a folder", [&] {
         std::filesystem::remove(run_.script);
         std::filesystem::create_directory(run_.script);
       },
       false},
      {"missing", [&] { std::filesystem::remove(run_.script); }, false},
      {"someone else's", [&] { (void)::chown(run_.script.c_str(), 4242, 4242); }, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rootOnly && ::getuid() != 0) continue;
    // remove_all because one case turns the script path into a folder.
    std::filesystem::remove_all(run_.script);
    std::filesystem::remove(folder_ / "real.sh");
    ::chmod(app_.c_str(), 0755);
    answers("{\"Ready\":true}");
    c.spoil();
    for (auto const* mode : {"Check", "Install"}) {
      try {
        nativeui::runUpdateScript(mode, run_);
        ADD_FAILURE() << "ran";
      } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), nativeui::kUpdateStartFailed);
      }
    }
    // Neither mode started the script, since ran was never written.
    EXPECT_FALSE(ran());
  }
}

}  // namespace
