// The program's self-test modes for real: Halvio as a subprocess from a copy
// of its folder, on the test's own Xvfb, with its own HOME, the real core
// and the tests' halvio-cloud. Reports, captures and the FAIL line are
// checked as whole files.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "png_file.h"
#include "program_run.h"
#include "support/camera_video.h"
#include "support/cloud_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using selftest::filesBelow;
using selftest::ProgramFolder;
using selftest::ProgramRun;
using selftest::readFile;
using selftest::runProgram;

class SelfTestProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hv::test::CloudServer::shared();
    ProgramFolder::display();
  }
};

struct ModeCase {
  char const* name;
  char const* modeSwitch;
  char const* report;
  std::string content;
  char const* capture;
  // The capture's size in pixels; 0 = whatever the flyout measures.
  uint32_t width;
  uint32_t height;
  std::chrono::seconds hold;  // the window stays this long after the report
};

class SinglePageMode : public SelfTestProgram, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SinglePageMode, WritesExactlyItsReportAndCaptureAndTouchesNothingElse) {
  ModeCase const& c = GetParam();
  ProgramFolder where;
  auto const homeBefore = filesBelow(where.home);
  auto const programBefore = filesBelow(where.program);
  auto& cloud = hv::test::CloudServer::shared();
  cloud.reset();

  ProgramRun const run = runProgram(where, {"--ui-smoke-test", c.modeSwitch, "--ui-smoke-output=" + where.out.string()},
                             where.environment(), where.out / c.report);

  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  EXPECT_EQ(run.stderrText.find("FAIL"), std::string::npos) << run.stderrText;
  EXPECT_EQ(readFile(where.out / c.report), c.content) << readFile(where.out / "cpp-winui-smoke.txt");
  EXPECT_FALSE(fs::exists(where.out / "cpp-winui-smoke.txt")) << readFile(where.out / "cpp-winui-smoke.txt");

  std::string const png = readFile(where.out / c.capture);
  auto const info = selftest::pngInfo(png);
  ASSERT_TRUE(info) << c.capture;
  EXPECT_EQ(info->pixelsPerMetreX, 3780u);
  EXPECT_EQ(info->pixelsPerMetreY, 3780u);
  EXPECT_EQ(info->colourType, 6);
  if (c.width) {
    EXPECT_EQ(info->width, c.width);
    EXPECT_EQ(info->height, c.height);
  } else {
    EXPECT_GT(info->width, 200u);
    EXPECT_GT(info->height, 100u);
  }
  // The page's dark background, opaque, fills the top left corner.
  QImage const pixels = selftest::pngPixels(png);
  ASSERT_FALSE(pixels.isNull());
  EXPECT_EQ(pixels.pixelColor(1, 1).alpha(), 255);
  EXPECT_LT(pixels.pixelColor(1, 1).lightness(), 80);

  // Only the report and the capture: no geometry, no temporary files.
  std::set<std::string> written;
  for (auto const& entry : fs::directory_iterator(where.out)) written.insert(entry.path().filename().string());
  EXPECT_EQ(written, (std::set<std::string>{c.report, c.capture}));

  if (c.hold.count() > 0) {
    ASSERT_NE(run.reportSeen, std::chrono::steady_clock::time_point{});
    // A lower bound only: the window stays at least its hold after the report.
    EXPECT_GE(run.ended - run.reportSeen, c.hold - 300ms);
  }
  EXPECT_EQ(filesBelow(where.home), homeBefore);
  // Nothing beside the executable but the start-up trace.
  auto programAfter = filesBelow(where.program);
  programAfter.erase("cpp-startup.txt");
  EXPECT_EQ(programAfter, programBefore);
  // No account, meeting or other callable function was asked for.
  EXPECT_EQ(cloud.count("functions"), 0);
  for (auto const& request : cloud.recentRequests()) {
    std::string const target = request.value("target", "");
    EXPECT_EQ(target.find("halvioAccount"), std::string::npos) << target;
    EXPECT_EQ(target.find("halvioMeeting"), std::string::npos) << target;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SinglePageMode,
    ::testing::Values(
        ModeCase{"History", "--history-only", "cpp-history-actions-smoke.txt",
                 "PASS: Rename and delete actions; whitespace validation; alias survives reconnect\n"
                 "PASS: Compact cards, expanded history area, no visible connection activity\n"
                 "LIMIT: Isolated history fixture; saved user history was not modified\n",
                 "cpp-history-only.png", 1584, 992, 0s},
        ModeCase{"Notifications", "--notifications-only", "cpp-notifications-only.txt",
                 "PASS: Notification flyout opened with custom scrollbar, visible delete actions and native content\n",
                 "cpp-notifications-only.png", 0, 0, 12s},
        ModeCase{"MeetingInvite", "--meeting-invite-only", "cpp-meeting-invite-only.txt",
                 "PASS: Actual Katil button removes invitation overlay and opens meeting\n",
                 "cpp-meeting-invite-only.png", 1584, 900, 1s},
        ModeCase{"Support", "--support-only", "cpp-support-only.txt",
                 "PASS: Support center matches the approved layout and uses the shared notification button\n",
                 "cpp-support-only.png", 1584, 992, 8s}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(SelfTestProgram, CapturesKeep96DpiAtOneAndAHalfTimesThePixels) {
  ProgramFolder where;
  auto env = where.environment();
  env.push_back("QT_SCALE_FACTOR=1.5");
  ProgramRun const run =
      runProgram(where, {"--ui-smoke-test", "--history-only", "--ui-smoke-output=" + where.out.string()}, env);
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  auto const info = selftest::pngInfo(readFile(where.out / "cpp-history-only.png"));
  ASSERT_TRUE(info) << readFile(where.out / "cpp-winui-smoke.txt");
  EXPECT_EQ(info->width, 2376u);
  EXPECT_EQ(info->height, 1488u);
  EXPECT_EQ(info->pixelsPerMetreX, 3780u);
  EXPECT_EQ(info->pixelsPerMetreY, 3780u);
}

TEST_F(SelfTestProgram, AFailedCheckWritesOneFailLineAndLeavesTheModesReport) {
  ProgramFolder where;
  // A page that still carries the removed camera and microphone page.
  std::string const empty = "<TextBlock x:Name=\"HistoryEmpty\"";
  ASSERT_TRUE(where.editMarkup(
      "Main.xaml", empty, "<Border x:Name=\"VideoCall\" Grid.Row=\"1\" Visibility=\"Collapsed\"/>\n" + empty));
  fs::create_directories(where.out);
  std::ofstream(where.out / "cpp-support-only.txt", std::ios::binary) << "PASS: an earlier run\n";

  ProgramRun const run =
      runProgram(where, {"--ui-smoke-test", "--support-only", "--ui-smoke-output=" + where.out.string()},
                 where.environment());
  std::string const line = "FAIL: Kaldırılan kamera ve mikrofon sayfası hâlâ mevcut.";
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(readFile(where.out / "cpp-winui-smoke.txt"), line);
  EXPECT_EQ(readFile(where.out / "cpp-support-only.txt"), "PASS: an earlier run\n");
  EXPECT_FALSE(fs::exists(where.out / "cpp-support-only.png"));
  EXPECT_NE(run.stderrText.find(line + "\n"), std::string::npos) << run.stderrText;
}

TEST_F(SelfTestProgram, AnUnwritableOutputFolderFailsOnStderr) {
  ProgramFolder where;
  std::ofstream(where.folder / "blocked") << "a file, not a folder";
  ProgramRun const run = runProgram(
      where, {"--ui-smoke-test", "--history-only", "--ui-smoke-output=" + (where.folder / "blocked" / "out").string()},
      where.environment());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.stderrText.find("FAIL: "), std::string::npos) << run.stderrText;
  EXPECT_NE(run.stderrText.find("Not a directory"), std::string::npos) << run.stderrText;
  EXPECT_EQ(readFile(where.folder / "blocked"), "a file, not a folder");
  EXPECT_FALSE(fs::exists(where.program / "cpp-history-actions-smoke.txt"));
}

struct FullRunCase {
  char const* name;
  char const* programFolder;
  std::vector<std::string> extra;
};

class FullRun : public SelfTestProgram, public ::testing::WithParamInterface<FullRunCase> {};

// Which command lines reach the full run: a window whose Connect button
// lost its automation name stops it in its design test, which no
// single-page mode runs.
TEST_P(FullRun, IsReachedAndStopsAtABrokenConnectName) {
  FullRunCase const& c = GetParam();
  ProgramFolder where(c.programFolder);
  ASSERT_TRUE(where.editMarkup("Main.xaml", "AutomationProperties.Name=\"Bağlan\"",
                               "AutomationProperties.Name=\"Bağlan \""));
  std::vector<std::string> arguments = {"--ui-smoke-test"};
  arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
  ProgramRun const run = runProgram(where, arguments, where.environment());
  std::string const line = "FAIL: Connect button automation name is missing";
  EXPECT_EQ(run.exitCode, 0);
  // Without the output switch the program's own folder receives the report.
  EXPECT_EQ(readFile(where.program / "cpp-winui-smoke.txt"), line);
  EXPECT_FALSE(fs::exists(where.program / "cpp-design-smoke.txt"));
  EXPECT_FALSE(fs::exists(where.program / "cpp-history-actions-smoke.txt"));
  EXPECT_FALSE(fs::exists(where.program / "cpp-history-only.png"));
  EXPECT_NE(run.stderrText.find(line + "\n"), std::string::npos) << run.stderrText;
}

INSTANTIATE_TEST_SUITE_P(Switches, FullRun,
                         ::testing::Values(FullRunCase{"NoMode", "program", {}},
                                           FullRunCase{"SwitchOnlyInTheProgramsPath", "--history-only", {}},
                                           FullRunCase{"LongerWord", "program", {"--history-onlyx"}}),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The meetings page's own check in the program, with the program's own
// browser and a camera file in place of the devices: the engine loads, the
// page is captured with its geometry record, a live camera frame reaches
// the preview tile, and the window closes.
TEST_F(SelfTestProgram, MeetingCheckSeesTheEngineAndALiveCameraFrame) {
  ProgramFolder where;
  auto env = where.environment();
  env.push_back("HALVIO_MEETING_TEST_CAMERA=" + hv::test::writeCameraVideo(where.folder, 320, 180).string());
  ProgramRun const run = runProgram(
      where, {"--ui-smoke-test", "--meeting-only", "--camera-live-diagnostic", "--ui-smoke-output=" + where.out.string()},
      env);
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  EXPECT_EQ(readFile(where.out / "cpp-meeting-smoke.txt"),
            "PASS: Native WinUI contacts, groups and video tiles; hidden media engine ready\n")
      << run.stderrText;
  EXPECT_EQ(readFile(where.out / "cpp-camera-live-diagnostic.txt"), "PASS: Live camera frame reached native UI\n");
  for (char const* capture : {"cpp-meeting-preview.png", "cpp-camera-live-diagnostic.png"})
    EXPECT_TRUE(selftest::pngInfo(readFile(where.out / capture))) << capture;
  std::string const geometry = readFile(where.out / "cpp-geometry.jsonl");
  EXPECT_EQ(std::count(geometry.begin(), geometry.end(), '\n'), 1) << geometry;
  EXPECT_NE(geometry.find(R"("Scenario":"meeting")"), std::string::npos) << geometry;
  EXPECT_FALSE(fs::exists(where.out / "cpp-winui-smoke.txt")) << readFile(where.out / "cpp-winui-smoke.txt");
}

// The design preview in the program: the real main window's header and the
// page drawn from the sample account, then the design checks over it, each
// report complete and each capture a picture of the window of its own.
constexpr char const* kEngineLine = "PASS: Native WinUI contacts, groups and video tiles; hidden media engine ready\n";
constexpr char const* kDesignLine =
    "PASS: Native contact filtering, group accordions, four participant tiles and selected tile border\n";
constexpr char const* kMessengerReport =
    "PASS: Incoming left, outgoing right, context menu, multi-select and settings page\n"
    "LIMIT: Isolated synthetic messages, no live messages sent or deleted\n";
constexpr char const* kDesignCaptures[] = {
    "cpp-meeting-preview.png",           "cpp-contacts-preview.png",      "cpp-messenger-preview.png",
    "cpp-messenger-settings-preview.png", "cpp-screen-layout-preview.png", "cpp-panels-minimized-preview.png"};

std::set<std::string> namesIn(fs::path const& folder) {
  std::set<std::string> names;
  for (auto const& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

ProgramRun runDesignPreview(ProgramFolder const& where) {
  return runProgram(
      where,
      {"--ui-smoke-test", "--meeting-only", "--meeting-design-preview", "--ui-smoke-output=" + where.out.string()},
      where.environment());
}

TEST_F(SelfTestProgram, MeetingDesignPreviewWritesItsReport) {
  ProgramFolder where;
  auto& cloud = hv::test::CloudServer::shared();
  cloud.reset();
  ProgramRun const run = runDesignPreview(where);
  // The program ends by itself once the check has closed its window.
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  EXPECT_EQ(readFile(where.out / "cpp-meeting-smoke.txt"), kEngineLine) << run.stderrText;
  EXPECT_EQ(readFile(where.out / "cpp-meeting-design-smoke.txt"), kDesignLine);
  EXPECT_EQ(readFile(where.out / "cpp-messenger-management-smoke.txt"), kMessengerReport);
  EXPECT_EQ(readFile(where.out / "cpp-panels-smoke.txt"),
            "PASS: Three panels collapse into a shared icon tray, shared screen expands, panels restore\n"
            "PASS: Group removal retains saved contacts using existing saveGroup action\n"
            "PASS: Profile avatar fits its allocated column\n"
            "LIMIT: Group removal uses isolated native fixture; production account was not modified\n");
  EXPECT_EQ(readFile(where.out / "cpp-social-smoke.txt"),
            "PASS: Separate contacts and Messenger pages rendered; sticker/text bubbles rendered; eight square "
            "participants and screen sidebar rendered\n"
            "LIMIT: Synthetic fixtures; no production account or live desktop capture used\n");

  // Every capture is of the whole window, and each shows something the
  // others do not: no step captured a page another step had drawn.
  std::set<std::string> pictures;
  for (char const* capture : kDesignCaptures) {
    std::string const png = readFile(where.out / capture);
    auto const info = selftest::pngInfo(png);
    ASSERT_TRUE(info) << capture;
    EXPECT_EQ(info->width, 1584u) << capture;
    EXPECT_EQ(info->height, 992u) << capture;
    QImage const pixels = selftest::pngPixels(png);
    ASSERT_FALSE(pixels.isNull()) << capture;
    pictures.insert(std::string(reinterpret_cast<char const*>(pixels.constBits()), pixels.sizeInBytes()));
  }
  EXPECT_EQ(pictures.size(), std::size(kDesignCaptures));

  // Only the switches' reports, the captures and the one geometry record;
  // nothing half written.
  std::set<std::string> expected = {"cpp-meeting-smoke.txt", "cpp-meeting-design-smoke.txt",
                                    "cpp-messenger-management-smoke.txt", "cpp-panels-smoke.txt",
                                    "cpp-social-smoke.txt", "cpp-geometry.jsonl"};
  expected.insert(std::begin(kDesignCaptures), std::end(kDesignCaptures));
  EXPECT_EQ(namesIn(where.out), expected);
  std::string const geometry = readFile(where.out / "cpp-geometry.jsonl");
  EXPECT_EQ(std::count(geometry.begin(), geometry.end(), '\n'), 1) << geometry;
  // The sample account's group change and messages stayed in the program.
  for (auto const& request : cloud.recentRequests()) {
    std::string const target = request.value("target", "");
    EXPECT_EQ(target.find("halvioMeeting"), std::string::npos) << target;
  }
}

// A main window whose page area is too narrow for the shared screen to gain
// more than 500 pixels from the collapsed panels: the check that needs the
// room fails, the run ends there, and the later reports are not written.
TEST_F(SelfTestProgram, MeetingDesignChecksStopWhereTheSharedScreenCannotGrow) {
  ProgramFolder where;
  std::string xaml = readFile(where.program / "Main.xaml");
  std::string const pageArea = "<ColumnDefinition Width=\"*\"/>";
  auto const at = xaml.find(pageArea);
  ASSERT_NE(at, std::string::npos);
  ASSERT_LT(at, xaml.find("x:Name=\"Sidebar\""));
  xaml.replace(at, pageArea.size(), "<ColumnDefinition Width=\"560\"/>");
  std::ofstream(where.program / "Main.xaml", std::ios::binary | std::ios::trunc) << xaml;

  ProgramRun const run = runDesignPreview(where);
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  EXPECT_EQ(readFile(where.out / "cpp-meeting-smoke.txt"), "FAIL: Minimized panels did not expand shared screen")
      << run.stderrText;
  // The steps before it ran in full.
  EXPECT_EQ(readFile(where.out / "cpp-meeting-design-smoke.txt"), kDesignLine);
  EXPECT_EQ(readFile(where.out / "cpp-messenger-management-smoke.txt"), kMessengerReport);
  EXPECT_TRUE(selftest::pngInfo(readFile(where.out / "cpp-screen-layout-preview.png")));
  EXPECT_FALSE(fs::exists(where.out / "cpp-panels-minimized-preview.png"));
  EXPECT_FALSE(fs::exists(where.out / "cpp-panels-smoke.txt"));
  EXPECT_FALSE(fs::exists(where.out / "cpp-social-smoke.txt"));
}

}  // namespace
