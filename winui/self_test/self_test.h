#pragma once
// The built-in UI self-test ("--ui-smoke-test"): what its modes, and the
// meetings page's own test steps, share.
//
// Entry points:
// - runUiSmokeTest (main_window.h) is started by the main window's root
//   Loaded handler in test mode; after 700 ms it picks one mode with
//   chooseTestMode and runs it (runner.cpp).
// - The single-page modes are runHistoryMode, runNotificationsMode,
//   runMeetingInviteMode, runSupportMode and runMeetingMode
//   (single_page_modes.cpp). "--meeting-only" only opens the meetings page
//   (Main::openMeetings with the room and desktop-call flag of its TestMode);
//   from there the meetings page runs its own steps: it reads its own
//   switches with hasSwitch (shell/command_line.h), writes its captures with
//   saveElementPng, its geometry with appendGeometry and its reports with
//   writeReport / writeFailure, all into selfTestFolder().
//
// Output: every report, capture, "cpp-geometry.jsonl" and trace goes into
// the folder of "--ui-smoke-output=<folder>" (made when missing), else the
// executable's folder. Reports are rewritten whole; a failed run leaves the
// mode's report as it was and writes one "FAIL: " line, without a line end,
// to "cpp-winui-smoke.txt" and to stderr. The exit code is always 0.
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/ui.h"

namespace nativeui {

class Main;

// ---- modes

enum class TestModeKind { History, Notifications, MeetingInvite, Support, Meeting, Full };

struct TestMode {
  TestModeKind kind = TestModeKind::Full;
  // "--meeting-only": the room text (24 × "1" with "--camera-preview", else
  // empty) and whether the meetings page opens as the desktop call.
  std::u16string room;
  bool desktopCall = false;
  // Full run: "--directory-check".
  bool directoryCheck = false;
};

// The first of "--history-only", "--notifications-only",
// "--meeting-invite-only", "--support-only", "--meeting-only" among the whole
// arguments (argv[1..]) decides; none of them is the full run.
TestMode chooseTestMode(std::vector<std::string> const& arguments);

// Each mode runs on the UI thread and ends by closing the main window (the
// meetings mode excepted); a failed check throws its fixed text.
ui::IAsyncAction runHistoryMode(Main* main);
ui::IAsyncAction runNotificationsMode(Main* main);
ui::IAsyncAction runMeetingInviteMode(Main* main);
ui::IAsyncAction runSupportMode(Main* main);
void runMeetingMode(Main* main, TestMode const& mode);

// A step's wait: a one-shot timer of the main window's dispatcher, resuming
// on the UI thread; a dispatcher that refuses the resume throws.
ui::resume_after wait(Main* main, std::chrono::milliseconds delay);

// ---- output

// The folder of "--ui-smoke-output=" (absolute), else the executable's.
std::filesystem::path selfTestFolder();
// Makes the output folder when missing; throws the file system's error.
void prepareSelfTestFolder();
// Rewrites `name` in the output folder with the lines, each ended by "\n",
// through a temporary file in the same folder; throws the file system's
// error and leaves the older file as it was.
void writeReport(char const* name, std::vector<std::string_view> const& lines);
// "FAIL: " and the message, without a line end, into "cpp-winui-smoke.txt"
// and, with one, to stderr. Never throws: a file that cannot be written is
// told on stderr as well.
void writeFailure(std::string_view message);
// Ends a check with its failure text (caught by the run, which reports it).
[[noreturn]] inline void fail(char const* text) { throw std::runtime_error(text); }
// Writes the bytes as `name` in the output folder through a temporary file
// renamed over it; throws the file system's error, the older file intact.
void writeOutputFile(std::filesystem::path const& path, std::string_view bytes);

// ---- captures, geometry, connect text

// Renders the element as it is shown now and writes it as a PNG named
// `fileName` in the output folder: pixels = the element's size times the
// display scale, straight-alpha RGBA, 96 DPI declared whatever the scale.
// The element is held until the action ends. An element not shown in a
// window, a failed render or an unwritable file ends the action with an
// error; the older file of that name stays as it was.
ui::IAsyncAction saveElementPng(ui::FrameworkElement element, std::u16string fileName);

// One geometry record as its line (compact JSON, sorted keys, raw UTF-8,
// "\n"); a scenario that is not UTF-8 throws the serialiser's error.
struct GeometryRecord {
  bool highContrast = false;
  int outerWidth = 0;
  int outerHeight = 0;
  double rasterizationScale = 1.0;
  double width = 0;
  double height = 0;
  std::string scenario;
  double textScaleFactor = 1.0;
};
std::string geometryLine(GeometryRecord const& record);
// Measures the window's outer size in physical pixels and the element's size
// in DIP, and appends the line to "cpp-geometry.jsonl" in the output folder
// (never truncated: a fresh folder starts it empty). The line is built
// before the file is opened; a failed open or write throws the file
// system's error. UI thread; the element must be in the window's tree.
void appendGeometry(ui::Window const& window, ui::FrameworkElement const& element, char const* scenario);

// Base64 (standard alphabet, padded, one line) of the value's compact
// serialisation with sorted keys and raw UTF-8.
std::u16string toBase64(nlohmann::json const& value);

// ---- the full run

// What the runner keeps for the whole run; the clean-up reads it after a
// pass or a failure alike.
struct RunState {
  Main* main = nullptr;
  ui::DispatcherQueue ui{nullptr};
  std::filesystem::path temporaryFolder;
  bool folderCreated = false;
  ui::Window backdrop{nullptr};
  void* testHost = nullptr;
  void* hostToClose = nullptr;
  bool directoryCheck = false;
  bool passed = false;
  // Physical pixels per DIP, read once after the design test.
  double scale = 1.0;
  // Where the run's time went, for its closing line on stderr.
  std::chrono::steady_clock::time_point started{};
  std::chrono::milliseconds fixedWaits{0};
  std::chrono::microseconds connect{0};
  std::chrono::microseconds firstPicture{0};
  std::chrono::microseconds captures{0};
  std::chrono::microseconds listing{0};
};

// The main window's checks, the design test, then the loopback session and
// the file centre; writes "cpp-winui-smoke.txt" and sets passed. A failed
// check throws its fixed text; what was made is left in the state for the
// clean-up.
ui::IAsyncAction runFullRun(RunState& state);

// The design test of the connection page at four sizes, the support form
// and the support centre; writes "cpp-design-smoke.txt" (a failed write
// fails the test). With `waited`, its fixed waits are added to it.
ui::IAsyncAction runDesignSmokeTest(Main* main, std::chrono::milliseconds* waited = nullptr);

// The checks of the full run and the design test, over measured values.
// Root width below 1100 DIP is the compact shell.
bool compactShell(double rootWidth);
// The sidebar column's width for that root: 76 compact, else 284, exactly.
bool sidebarMatches(double columnWidth, double rootWidth);
// `RemoteCard` is in row 1 exactly when `Cards` is below 760 DIP.
bool cardsMatch(double cardsWidth, int32_t remoteCardRow);
// The connection page has something below the fold to scroll to.
bool scrollHasLowerContent(double scrollableHeight);
// The scroll reached the end within 2.0 DIP.
bool scrollReachedEnd(double verticalOffset, double scrollableHeight);
// The connection centre was built: a root of at least 500 × 300 DIP.
bool connectionCentreBuilt(double rootWidth, double rootHeight);
// A size in DIP as physical pixels at the display scale, cut towards zero.
ui::SizeInt32 physicalSize(double width, double height, double scale);
// An element's bounds (relative to the window's root) lie wholly in view.
bool insideWindow(ui::Rect bounds, double width, double height);

// ---- the full run's temporary folder

// $TMPDIR, else /tmp, without a trailing separator.
std::filesystem::path systemTemporaryFolder();
// "Halvio-CppUiTest-<pid>-<ms since boot>" in the temporary folder, made
// private (0700) by this call alone: one that exists already fails with
// "Test klasörü ayrılamadı.", other failures with the file system's text.
std::filesystem::path createRunFolder();
// The mkdir of createRunFolder for a given path, with its errors.
void makeRunFolder(std::filesystem::path const& folder);
// Removes the folder with everything in it, ignoring errors, only when its
// parent is exactly the temporary folder; true when it was removed.
bool removeRunFolder(std::filesystem::path const& folder);

}  // namespace nativeui
