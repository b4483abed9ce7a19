// The full self-test run for real: Halvio from a copy of its folder on the
// test's own Xvfb, with its own HOME and temporary folder, the real core
// (the loopback host lives in the same process) and the tests'
// halvio-cloud. Reports are compared as whole files.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/google_users.h"
#include "png_file.h"
#include "program_run.h"
#include "support/child_process.h"
#include "support/cloud_server.h"

namespace {

namespace fs = std::filesystem;
using selftest::filesBelow;
using selftest::ProgramFolder;
using selftest::ProgramRun;
using selftest::readFile;
using selftest::runProgram;

// The run's main report, compared as one whole file: every line in this order and each ended by
// "\n"; the directory check appends one more line to it.
std::string const kFullReport =
    "PASS: Real WinUI 3 C++ controls and XamlRoot initialized\n"
    "PASS: First remote frame waits for viewer XamlRoot without crashing or losing pending frame\n"
    "PASS: Update notification list renders version and install action\n"
    "PASS: Help and network buttons removed; no Firebase account dialog\n"
    "PASS: Percentage quality slider selects JPEG without reducing resolution\n"
    "PASS: Remote monitor list, individual screens and all-screen switching\n"
    "PASS: Recent computer cards and online pulse animation\n"
    "PASS: Display settings persist and values are bounded\n"
    "PASS: Camera, microphone, desktop audio, playback, device and volume settings persist\n"
    "PASS: 1 ms capture interval UI, persistence migration and validation\n"
    "PASS: Settings modal opens and closes with configurable frame interval\n"
    "PASS: Same connection center layout rendered\n"
    "PASS: Responsive cards switch to vertical layout\n"
    "PASS: WinUI C++ viewer receives and displays native-resolution PNG over pinned TLS\n"
    "PASS: Viewer actual and fit zoom modes render\n"
    "PASS: WinUI C++ file center lists a real folder over pinned TLS and filters Unicode entries\n"
    "PASS: Files 640x480 list viewport and file selection enable download\n";

// The design test's report, written to a file of its own.
std::string const kDesignReport =
    "PASS: Native connection layout at 1584/1024/900/800 DIP target widths\n"
    "PASS: Measured sidebar and card responsive breakpoints\n"
    "PASS: Connect and compact account automation names; native keyboard focus API\n"
    "PASS: Connection scroll reaches history and real activity at 900 DIP target\n"
    "PASS: Native support validation invoked through automation provider\n";

// Temporary folders of a run left in `folder`.
std::vector<std::string> runFolders(fs::path const& folder) {
  // Only direct entries count, matched by the prefix the run folders carry.
  std::vector<std::string> left;
  for (auto const& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with("Halvio-CppUiTest-")) left.push_back(entry.path().string());
  return left;
}

// Processes still running the program copy (its children included).
std::vector<int> processesOf(fs::path const& program) {
  std::vector<int> left;
  // Each numeric entry under /proc is a process, and other entries are skipped.
  for (auto const& entry : fs::directory_iterator("/proc")) {
    std::string const name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    // The exe link names the process's executable; an error, for a process that ended meanwhile or
    // one that cannot be read, just skips it.
    fs::path const exe = fs::read_symlink(entry.path() / "exe", error);
    // A prefix match counts any executable inside the program copy, not only the main one.
    if (!error && exe.string().starts_with(program.string())) left.push_back(std::stoi(name));
  }
  return left;
}

// Settings files anywhere below HOME.
std::vector<std::string> settingsFilesBelow(fs::path const& home, std::vector<std::string> const& names) {
  std::vector<std::string> found;
  // Walks every level below HOME and compares file names only.
  for (auto const& entry : fs::recursive_directory_iterator(home))
    for (auto const& name : names)
      if (entry.path().filename() == name) found.push_back(entry.path().string());
  return found;
}

class FullRunProgram : public ::testing::Test {
 protected:
  // Runs once per suite before its tests: it starts the shared cloud server and the display every
  // run uses, and the parameterized fixtures below derive from this class to get the same setup.
  static void SetUpTestSuite() {
    hv::test::CloudServer::shared();
    ProgramFolder::display();
  }
};

struct Capture {
  char const* name;
  uint32_t width;  // 0: the flyout's or dialog's own size
  uint32_t height;
};

TEST_F(FullRunProgram, WritesItsReportsCapturesAndGeometryAndLeavesNothingBehind) {
  ProgramFolder where;
  // The list of HOME's files before the run, to show the run left them as they were.
  auto const homeBefore = filesBelow(where.home);
  ProgramRun const run =
      runProgram(where, {"--ui-smoke-test", "--ui-smoke-output=" + where.out.string()}, where.environment());

  // For looking at the captures: SELF_TEST_KEEP=<folder> keeps a copy.
  if (char const* keep = std::getenv("SELF_TEST_KEEP"))
    fs::copy(where.out, keep, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // The program's stderr is echoed into the test log in full.
  std::fprintf(stderr, "%s", run.stderrText.c_str());
  // Exit code 0 is expected even on failure, since failures are told by the report file, as the
  // failure tests below also show.
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  // ASSERT: if the main report differs, the remaining checks are skipped.
  ASSERT_EQ(readFile(where.out / "cpp-winui-smoke.txt"), kFullReport) << run.stderrText;
  EXPECT_EQ(readFile(where.out / "cpp-design-smoke.txt"), kDesignReport);
  // The run prints its total time on stderr.
  EXPECT_NE(run.stderrText.find("Süre: toplam "), std::string::npos) << run.stderrText;

  // Each capture must be a readable PNG at 96 DPI, the fixed ones at the window's pixel size.
  for (Capture const c : {Capture{"cpp-connection-1584x992.png", 1584, 992}, Capture{"cpp-connection-1024x768.png", 1024, 768},
                          Capture{"cpp-connection-900x700.png", 900, 700},
                          Capture{"cpp-connection-900x700-scrolled.png", 900, 700},
                          Capture{"cpp-connection-800x600.png", 800, 600}, Capture{"cpp-support-1584.png", 0, 0},
                          Capture{"cpp-account-1584.png", 0, 0}, Capture{"cpp-support-900.png", 0, 0},
                          Capture{"cpp-account-900.png", 0, 0}, Capture{"cpp-support-center-preview.png", 1584, 992},
                          Capture{"cpp-connection-900x700-physical.png", 900, 700},
                          Capture{"cpp-updates-preview.png", 0, 0}, Capture{"cpp-winui-preview.png", 0, 0},
                          Capture{"cpp-winui-1366x768.png", 1366, 768},
                          Capture{"cpp-settings-preview.png", 0, 0}, Capture{"cpp-viewer-preview.png", 0, 0},
                          Capture{"cpp-viewer-900x700.png", 0, 0}, Capture{"cpp-history-preview.png", 1584, 992},
                          Capture{"cpp-files-preview.png", 1040, 760}, Capture{"cpp-files-640x480.png", 640, 480}}) {
    auto const info = selftest::pngInfo(readFile(where.out / c.name));
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->pixelsPerMetreX, 3780u) << c.name;
    // Where no size is fixed, only a lower bound of 100 pixels each way is checked.
    if (c.width) {
      EXPECT_EQ(info->width, c.width) << c.name;
      EXPECT_EQ(info->height, c.height) << c.name;
    } else {
      EXPECT_GT(info->width, 100u) << c.name;
      EXPECT_GT(info->height, 100u) << c.name;
    }
  }
  // The session page lies beside the 76 DIP compact sidebar at 900 × 700.
  auto const viewer = selftest::pngInfo(readFile(where.out / "cpp-viewer-900x700.png"));
  ASSERT_TRUE(viewer);
  // 900 − 76 gives 824 pixels wide, with the full 700 high.
  EXPECT_EQ(viewer->width, 900u - 76u);
  EXPECT_EQ(viewer->height, 700u);

  std::vector<nlohmann::json> records;
  std::ifstream geometry(where.out / "cpp-geometry.jsonl");
  // Each line of the JSON Lines file is parsed on its own, so a malformed line throws and fails
  // the test.
  for (std::string line; std::getline(geometry, line);) records.push_back(nlohmann::json::parse(line));
  std::vector<std::string> scenarios;
  for (auto const& record : records) scenarios.push_back(record.at("Scenario"));
  // Not every capture has a record, and the physical and session scenarios are named without
  // ".png"; the order is the order of the run.
  EXPECT_EQ(scenarios, (std::vector<std::string>{"cpp-connection-1584x992.png", "cpp-connection-1024x768.png",
                                                 "cpp-connection-900x700.png", "cpp-connection-800x600.png",
                                                 "connection-900x700-physical", "viewer-normal",
                                                 "viewer-900x700-physical", "files-normal",
                                                 "files-640x480-physical"}));
  for (auto const& record : records) {
    std::string const scenario = record.at("Scenario");
    // Both physical 900 × 700 scenarios report exactly 900 × 700 outer pixels.
    if (scenario.ends_with("900x700-physical")) { EXPECT_EQ(record.at("OuterPixels"), nlohmann::json({900, 700})); }
    if (scenario == "files-640x480-physical") { EXPECT_EQ(record.at("OuterPixels"), nlohmann::json({640, 480})); }
    if (scenario == "cpp-connection-1584x992.png") { EXPECT_EQ(record.at("RootDIP"), nlohmann::json({1584.0, 992.0})); }
  }

  // Nothing may be left behind: no run folder in the temporary folder, no display settings below
  // HOME, no running process.
  EXPECT_EQ(runFolders(where.temporary), std::vector<std::string>{});
  EXPECT_EQ(settingsFilesBelow(where.home, {"display-settings.json"}), std::vector<std::string>{});
  // The saved user files are as they were: no media settings were written there.
  EXPECT_EQ(filesBelow(where.home), homeBefore);
  EXPECT_EQ(processesOf(where.program), std::vector<int>{});
}

struct FailureCase {
  char const* name;
  char const* line;
  bool designReport;  // the design test finished before the failure
};

class FullRunFailure : public FullRunProgram, public ::testing::WithParamInterface<FailureCase> {};

// Each failure writes its one line, leaves no temporary folder and still
// ends the program (which waits for every window, the backdrop's too).
TEST_P(FullRunFailure, WritesItsLineAndCleansUp) {
  FailureCase const& c = GetParam();
  ProgramFolder where;
  // One case removes Files.xaml from the copy; the other adds a trailing space to the connect
  // button's automation name, so the exact name is no longer found.
  if (std::string(c.name) == "NoFilesMarkup") {
    fs::remove(where.program / "Files.xaml");
  } else {
    // The test stops at once if the edit does not take, so the run never starts on unchanged
    // markup.
    ASSERT_TRUE(where.editMarkup("Main.xaml", "AutomationProperties.Name=\"Bağlan\"",
                                 "AutomationProperties.Name=\"Bağlan \""));
  }
  ProgramRun const run =
      runProgram(where, {"--ui-smoke-test", "--ui-smoke-output=" + where.out.string()}, where.environment());
  // The run still exits with 0, and the failure is told only by the report.
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  // The report is the one failure line, with no newline.
  EXPECT_EQ(readFile(where.out / "cpp-winui-smoke.txt"), c.line) << run.stderrText;
  // The design report exists only when the design test finished before the failure.
  EXPECT_EQ(fs::exists(where.out / "cpp-design-smoke.txt"), c.designReport);
  EXPECT_EQ(runFolders(where.temporary), std::vector<std::string>{});
  EXPECT_EQ(processesOf(where.program), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FullRunFailure,
    ::testing::Values(FailureCase{"NoFilesMarkup", "FAIL: Files.xaml pakette bulunamadı.", true},
                      FailureCase{"ConnectNameWithASpace", "FAIL: Connect button automation name is missing", false}),
    [](auto const& info) { return std::string(info.param.name); });

// The design test's report is part of the run: one that cannot be written
// fails the run instead of hiding behind the PASS lines.
TEST_F(FullRunProgram, ADesignReportThatCannotBeWrittenFailsTheRun) {
  ProgramFolder where;
  // A folder that is not empty holds the design report's path, so writing the report must fail.
  fs::create_directories(where.out / "cpp-design-smoke.txt" / "taken");
  ProgramRun const run =
      runProgram(where, {"--ui-smoke-test", "--ui-smoke-output=" + where.out.string()}, where.environment());
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  std::string const report = readFile(where.out / "cpp-winui-smoke.txt");
  EXPECT_TRUE(report.starts_with("FAIL: ")) << report;
  EXPECT_NE(report.find("cpp-design-smoke.txt"), std::string::npos) << report;
  // The report is one line that starts with "FAIL: ", names the report file and has no newline.
  EXPECT_EQ(report.find('\n'), std::string::npos) << report;
  // The blocking folder is left as it was.
  EXPECT_TRUE(fs::is_directory(where.out / "cpp-design-smoke.txt" / "taken"));
  // It stopped there: nothing of the session half was written.
  EXPECT_FALSE(fs::exists(where.out / "cpp-viewer-preview.png"));
  // A capture from the connection part is present, so the run got that far before stopping.
  EXPECT_TRUE(fs::exists(where.out / "cpp-connection-900x700-physical.png"));
  EXPECT_EQ(runFolders(where.temporary), std::vector<std::string>{});
}

struct DirectoryCase {
  char const* name;
  bool signedIn;
};

class FullRunDirectoryCheck : public FullRunProgram, public ::testing::WithParamInterface<DirectoryCase> {};

// "--directory-check" connects by device identifier through the tests'
// halvio-cloud as the account the user signed in with; without an account
// the run fails in one line and cleans up the same way.
TEST_P(FullRunDirectoryCheck, ConnectsByDeviceIdentifierAsTheSignedInAccount) {
  DirectoryCase const& c = GetParam();
  ProgramFolder where;
  // The run below gets this environment without the LOCALAPPDATA that only the sign-in helper
  // receives.
  auto const environment = where.environment();
  if (c.signedIn) {
    // A new account on the shared cloud server, under the given display name.
    auto const user = hv::test::newGoogleUser(hv::test::CloudServer::shared(), "Dizin Denetimi");
    std::vector<std::string> env = environment;
    // The sign-in helper gets LOCALAPPDATA set to HOME's .local/share, which is where the account
    // file is checked below.
    env.push_back("LOCALAPPDATA=" + (where.home / ".local" / "share").string());
    // Runs the helper with the account record as its one argument, stdin from /dev/null and its
    // output in sign-in.txt, which is shown if it fails.
    pid_t const pid = hv::test::spawnProgram(hv::test::binaryPath("halvio-test-sign-in"), {user.record().dump()}, env,
                                             "/dev/null", (where.folder / "sign-in.txt").string());
    int status = 0;
    // Waits for that helper alone; it must exit normally with code 0.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(where.folder / "sign-in.txt");
    // The helper must leave the account file where the program reads it.
    ASSERT_TRUE(fs::exists(where.home / ".local" / "share" / "Halvio" / "google-account.bin"));
  }
  // Taken after sign-in, so the account file is in the before list and the run must leave it
  // unchanged.
  auto const homeBefore = filesBelow(where.home);
  ProgramRun const run = runProgram(
      where, {"--ui-smoke-test", "--directory-check", "--ui-smoke-output=" + where.out.string()}, environment);
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  std::string const report = readFile(where.out / "cpp-winui-smoke.txt");
  if (c.signedIn) {
    // Signed in, the report is the full report followed by the directory check's own line.
    EXPECT_EQ(report,
              kFullReport +
                  "PASS: WinUI connects using numeric ID through live Firebase and records approved computer\n")
        << run.stderrText;
  } else {
    // No session ticket without an account: the connect by identifier fails.
    EXPECT_EQ(report, "FAIL: WinUI C++ çekirdeğine bağlanamadı.") << run.stderrText;
  }
  // Signed in or not, the run cleans up the same way.
  EXPECT_EQ(runFolders(where.temporary), std::vector<std::string>{});
  // The account was read, never written: the user's files are as they were.
  EXPECT_EQ(filesBelow(where.home), homeBefore);
  EXPECT_EQ(processesOf(where.program), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(Accounts, FullRunDirectoryCheck,
                         ::testing::Values(DirectoryCase{"SignedIn", true}, DirectoryCase{"SignedOut", false}),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
