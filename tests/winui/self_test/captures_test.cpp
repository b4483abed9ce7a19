// The self-test's shared helpers in this process on Qt's offscreen
// platform: captures, geometry records, the connect text, the mode table,
// the temporary folder's clean-up, and the UI layer pieces they stand on
// (the automation peer, the resume awaitables).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "common.h"
#include "png_file.h"
#include "self_test/self_test.h"
#include "shell/command_line.h"
#include "support/temp_folder.h"
#include "ui/ui.h"
#include "ui/ui_test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using selftest::readFile;

// The output folder of this test: the self-test's switch points at it.
class OutputFolder {
 public:
  // Points the self-test's output switch at the fresh folder, so every helper that asks for the
  // self-test folder writes into it; "--ui-smoke-test" is set beside it.
  OutputFolder() { nativeui::setCommandLine({"--ui-smoke-test", "--ui-smoke-output=" + folder.string()}); }
  // Clears the command line before removing the folder, so a later test that reads the switches
  // sees none and falls back to the program's own folder.
  ~OutputFolder() {
    nativeui::setCommandLine(std::vector<std::string>{});
    fs::remove_all(folder);
  }
  fs::path file(char const* name) const { return folder / name; }
  // Members are initialized before the constructor body runs, so the constructor can already use
  // this path.
  fs::path const folder = hv::test::makeTempFolder("halvio-self-test-out");
};

// Runs the action to its end on the event loop; its error, if any.
std::optional<std::string> finish(ui::IAsyncAction const& action) {
  // Pumps the event loop until the action leaves Started; a timeout is recorded as a failure here,
  // but the result is still read below.
  EXPECT_TRUE(uitest::pumpUntil([&] { return action.Status() != ui::AsyncStatus::Started; }));
  try {
    // Rethrows the action's error if it ended with one, so its std::exception message can be
    // returned; success gives nullopt.
    action.GetResults();
  } catch (std::exception const& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// A block of fixed size filled with one solid colour, given as a single ARGB word.
ui::Border block(uint32_t colour, double width, double height) {
  ui::Border border;
  border.Width(width);
  border.Height(height);
  border.Background(ui::SolidColorBrush(nativeui::argb(colour)));
  return border;
}

// A red block at the top left of a window of its own.
struct Scene {
  Scene() {
    grid.Background(ui::SolidColorBrush(nativeui::argb(0xFF102030)));
    // Left and top alignment keep the block at its own 200 × 100 size instead of stretching over
    // the 400 × 300 grid, so the capture's size and its centre pixel (100, 50) are fixed.
    target.HorizontalAlignment(ui::HorizontalAlignment::Left);
    target.VerticalAlignment(ui::VerticalAlignment::Top);
    grid.Children().Append(target);
    window = uitest::showWindow(grid, 400, 300);
  }
  ~Scene() {
    // Closing and then draining lets the window's close events run before the next test opens its
    // own window.
    window.Close();
    uitest::drain();
  }
  ui::Grid grid;
  ui::Border target = block(0xFFFF0000, 200, 100);
  ui::Window window{nullptr};
};

TEST(SelfTestCapture, SameNameTwiceKeepsTheSecondImageAt96Dpi) {
  OutputFolder out;
  Scene scene;
  EXPECT_EQ(finish(nativeui::saveElementPng(scene.target, u"cpp-capture.png")), std::nullopt);
  std::string const first = readFile(out.file("cpp-capture.png"));
  // Recolours the block and drains, so the new brush is laid out before the second capture under
  // the same name.
  scene.target.Background(ui::SolidColorBrush(nativeui::argb(0xFF0000FF)));
  uitest::drain();
  EXPECT_EQ(finish(nativeui::saveElementPng(scene.target, u"cpp-capture.png")), std::nullopt);

  std::string const second = readFile(out.file("cpp-capture.png"));
  auto const info = selftest::pngInfo(second);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 200u);
  EXPECT_EQ(info->height, 100u);
  EXPECT_EQ(info->colourType, 6);  // RGBA
  EXPECT_EQ(info->bitDepth, 8);
  // 3780 pixels per metre is 96 dots per inch (96 / 0.0254 ≈ 3779.5, rounded up), and unit 1 marks
  // metres in the PNG's physical-size chunk.
  EXPECT_EQ(info->pixelsPerMetreX, 3780u);
  EXPECT_EQ(info->pixelsPerMetreY, 3780u);
  EXPECT_EQ(info->unit, 1);
  QImage const pixels = selftest::pngPixels(second);
  // (100, 50) is the centre of the 200 × 100 capture: the file now holds blue, while the copy read
  // before still holds red, so the second save replaced the first.
  EXPECT_EQ(pixels.pixelColor(100, 50), QColor(0, 0, 255, 255));
  EXPECT_EQ(selftest::pngPixels(first).pixelColor(100, 50), QColor(255, 0, 0, 255));
  // Only the final file is left: no temporary names beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.folder), fs::directory_iterator()), 1);
}

TEST(SelfTestCapture, AnElementOutsideAWindowFailsAndTheOlderFileStays) {
  OutputFolder out;
  // An older file under the same name, so the test can check that the failed capture leaves it
  // byte for byte.
  std::ofstream(out.file("cpp-capture.png"), std::ios::binary) << "older picture";
  // The block is built but never put in a window, and the capture refuses it.
  auto const error = finish(nativeui::saveElementPng(block(0xFFFF0000, 50, 50), u"cpp-capture.png"));
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "The element is not shown in a window.");
  EXPECT_EQ(readFile(out.file("cpp-capture.png")), "older picture");
  // Still one entry: the failure left no temporary file beside the old one.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.folder), fs::directory_iterator()), 1);
}

TEST(SelfTestCapture, AnUnwritableFolderFailsWithTheFileSystemsText) {
  OutputFolder out;
  // A regular file where the folder should be: no write can succeed, even as root.
  fs::path const blocked = out.folder / "not-a-folder";
  std::ofstream(blocked) << "x";
  // Replaces the whole command line with the output switch alone, now naming the regular file as
  // the folder; OutputFolder's destructor still clears it and removes the real folder.
  nativeui::setCommandLine({"--ui-smoke-output=" + blocked.string()});
  Scene scene;
  auto const error = finish(nativeui::saveElementPng(scene.target, u"cpp-capture.png"));
  ASSERT_TRUE(error);
  // The message carries the file system's own text for the failed path, not a fixed one.
  EXPECT_NE(error->find("Not a directory"), std::string::npos) << *error;
  // The blocking file itself is left untouched.
  EXPECT_EQ(readFile(blocked), "x");
}

TEST(SelfTestCapture, ANameWithAFolderIsRefused) {
  OutputFolder out;
  Scene scene;
  // A name that climbs out with "../" yields an error, not a file.
  EXPECT_TRUE(finish(nativeui::saveElementPng(scene.target, u"../escape.png")));
  // Looks in the folder above the output folder, where the name would land if it were joined as
  // given.
  EXPECT_FALSE(fs::exists(out.folder.parent_path() / "escape.png"));
}

// One table row: a test name, a record, and the exact line geometryLine must give for it, final
// newline included.
struct LineCase {
  char const* name;
  nativeui::GeometryRecord record;
  std::string line;
};

class GeometryLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(GeometryLineTest, WritesTheSixKeysSortedInTheirForms) {
  EXPECT_EQ(nativeui::geometryLine(GetParam().record), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, GeometryLineTest,
    ::testing::Values(
        LineCase{"WholeSizes", {false, 1584, 992, 1.0, 1584, 992, "connection-1584x992.png", 1.0},
                 R"({"HighContrast":false,"OuterPixels":[1584,992],"RasterizationScale":1.0,"RootDIP":[1584.0,992.0],"Scenario":"connection-1584x992.png","TextScaleFactor":1.0})"
                 "\n"},
        LineCase{"FractionalScale", {true, 1980, 1240, 1.25, 1267.2, 991.5, "viewer-normal", 1.5},
                 R"({"HighContrast":true,"OuterPixels":[1980,1240],"RasterizationScale":1.25,"RootDIP":[1267.2,991.5],"Scenario":"viewer-normal","TextScaleFactor":1.5})"
                 "\n"},
        LineCase{"QuoteEscaped", {false, 0, 0, 1.0, 0, 0, "a\"b\\c", 1.0},
                 R"({"HighContrast":false,"OuterPixels":[0,0],"RasterizationScale":1.0,"RootDIP":[0.0,0.0],"Scenario":"a\"b\\c","TextScaleFactor":1.0})"
                 "\n"},
        LineCase{"TurkishRaw", {false, 10, 20, 1.0, 10, 20, "Çalışma ğüşiöç", 1.0},
                 R"({"HighContrast":false,"OuterPixels":[10,20],"RasterizationScale":1.0,"RootDIP":[10.0,20.0],"Scenario":"Çalışma ğüşiöç","TextScaleFactor":1.0})"
                 "\n"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(SelfTestGeometry, NumbersIgnoreTheLocale) {
  // A locale whose decimal separator is a comma must not reach the file.
  char const* const old = std::setlocale(LC_NUMERIC, nullptr);
  // The text setlocale returns may be overwritten by the next call, so it is copied before the
  // locale changes; a null answer falls back to "C".
  std::string const saved = old ? old : "C";
  // Where the Turkish locale is not installed, setlocale returns null and the line is built in the
  // current locale; the flag only reaches the failure message.
  bool const turkish = std::setlocale(LC_NUMERIC, "tr_TR.UTF-8") != nullptr;
  std::string const line = nativeui::geometryLine({false, 1, 1, 1.25, 1.5, 2, "x", 1.0});
  // The locale is restored before any check runs, so later tests start in the old locale whatever
  // the result.
  std::setlocale(LC_NUMERIC, saved.c_str());
  // Turkish uses a comma as its decimal separator, so a formatter that followed the locale would
  // write 1,25 here and break the JSON.
  EXPECT_NE(line.find("\"RasterizationScale\":1.25,"), std::string::npos) << line << " turkish=" << turkish;
  // The height given as the integer 2 comes out as 2.0, the same fixed form as in the table.
  EXPECT_NE(line.find("[1.5,2.0]"), std::string::npos) << line;
}

TEST(SelfTestGeometry, RecordsFollowEarlierLinesAndBadTextLeavesTheFile) {
  OutputFolder out;
  ui::Grid content;
  // At the scale of 1.0 in the expected lines, the window's outer pixels and its root DIP size are
  // both 1584 × 992.
  ui::Window window = uitest::showWindow(content, 1584, 992);
  std::string const earlier = "{\"earlier\":1}\n{\"earlier\":2}\n";
  // Two earlier lines that appendGeometry must keep, with its records written after them.
  std::ofstream(out.file("cpp-geometry.jsonl"), std::ios::binary) << earlier;

  nativeui::appendGeometry(window, content, "connection-1584x992.png");
  // The quotes inside the scenario are escaped, and the Turkish letters are written raw.
  nativeui::appendGeometry(window, content, "Çalışma \"ön\"");
  std::string const expected =
      earlier +
      R"({"HighContrast":false,"OuterPixels":[1584,992],"RasterizationScale":1.0,"RootDIP":[1584.0,992.0],"Scenario":"connection-1584x992.png","TextScaleFactor":1.0})"
      "\n"
      R"({"HighContrast":false,"OuterPixels":[1584,992],"RasterizationScale":1.0,"RootDIP":[1584.0,992.0],"Scenario":"Çalışma \"ön\"","TextScaleFactor":1.0})"
      "\n";
  EXPECT_EQ(readFile(out.file("cpp-geometry.jsonl")), expected);

  // The bad text makes appendGeometry throw, and the file still holds exactly the records from
  // before, with no partial line after them.
  EXPECT_ANY_THROW(nativeui::appendGeometry(window, content, "bad \xC3\x28 text"));
  EXPECT_EQ(readFile(out.file("cpp-geometry.jsonl")), expected);

  // A fresh folder starts the file with the first record.
  fs::remove(out.file("cpp-geometry.jsonl"));
  // With the file gone, a failing record must not create an empty file either.
  EXPECT_ANY_THROW(nativeui::appendGeometry(window, content, "\xFF"));
  EXPECT_FALSE(fs::exists(out.file("cpp-geometry.jsonl")));
  window.Close();
  uitest::drain();
}

TEST(SelfTestGeometry, AnUnwritableFileFails) {
  OutputFolder out;
  // A folder sits under the file's name, so opening it to append fails.
  fs::create_directories(out.file("cpp-geometry.jsonl"));  // a folder in its place
  ui::Grid content;
  ui::Window window = uitest::showWindow(content, 300, 200);
  try {
    nativeui::appendGeometry(window, content, "x");
    ADD_FAILURE() << "no error";
  } catch (std::system_error const& e) {
    // The error must be a std::system_error whose text carries the file system's message; any
    // other exception type would escape the test.
    EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
  }
  window.Close();
  uitest::drain();
}

TEST(SelfTestConnectText, ALargeInvitationIsOneLineOfItsCompactSortedForm) {
  json invitation = {{"Version", 3},      {"Port", 47831},       {"Host", "127.0.0.1"}, {"Pin", "12345678"},
                     {"Room", "öda-1"},   {"LocalHost", "10.0.0.2"}, {"Fingerprint", std::string(64, 'a')}};
  // 100 KiB of padding makes the text far longer than the lines of a wrapping Base64 encoder, so
  // any inserted line break would show in the check below.
  invitation["Padding"] = std::string(100 * 1024, 'x');
  std::u16string const text = nativeui::toBase64(invitation);
  EXPECT_EQ(text.find_first_of(u"\r\n"), std::u16string::npos);
  // Strict decoding fails on any character outside the Base64 alphabet, so a stray separator
  // cannot be skipped silently.
  QByteArray const decoded = QByteArray::fromBase64(QByteArray::fromStdString(nativeui::toUtf8(text)),
                                                    QByteArray::AbortOnBase64DecodingErrors);
  // nlohmann::json keeps object keys sorted, so this compact dump without spaces is the exact form
  // expected; strict error handling throws instead of replacing bad UTF-8.
  std::string const compact = invitation.dump(-1, ' ', false, json::error_handler_t::strict);
  EXPECT_EQ(decoded.toStdString(), compact);
  // 27 characters are the 16 of {"Fingerprint":" plus 11 a's: the key that sorts first leads,
  // though it was given last.
  EXPECT_EQ(compact.substr(0, 27), "{\"Fingerprint\":\"aaaaaaaaaaa");
  // The ö in the Room value stays raw in the dump and is not escaped.
  EXPECT_NE(compact.find("\"Room\":\"öda-1\""), std::string::npos);
  // Every padding length.
  EXPECT_EQ(nativeui::toBase64(json("a")), u"ImEi");
  // Four bytes leave one byte over, padded with "=="; the five bytes of "abc" leave two, padded
  // with one "=".
  EXPECT_EQ(nativeui::toBase64(json("ab")), u"ImFiIg==");
  EXPECT_EQ(nativeui::toBase64(json("abc")), u"ImFiYyI=");
}

// One table row: the arguments as given, and the mode fields chooseTestMode must derive from them.
struct ModeCase {
  char const* name;
  std::vector<std::string> arguments;
  nativeui::TestModeKind kind;
  std::u16string room;
  bool desktopCall;
  bool directoryCheck;
};

class ModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeTest, ChosenFromWholeArguments) {
  auto const mode = nativeui::chooseTestMode(GetParam().arguments);
  EXPECT_EQ(mode.kind, GetParam().kind);
  EXPECT_EQ(mode.room, GetParam().room);
  EXPECT_EQ(mode.desktopCall, GetParam().desktopCall);
  EXPECT_EQ(mode.directoryCheck, GetParam().directoryCheck);
}

using K = nativeui::TestModeKind;
// The rows show that switches match only as whole arguments ("--history-onlyx" and
// "x--history-only" give Full), that "--history-only" is chosen over "--support-only" and
// "--meeting-invite-only" is chosen over it too, that a mode switch may come first or stand
// without "--ui-smoke-test", and that "--camera-preview" counts only beside "--meeting-only",
// where it sets the room and desktopCall.
INSTANTIATE_TEST_SUITE_P(
    Modes, ModeTest,
    ::testing::Values(
        ModeCase{"None", {"--ui-smoke-test"}, K::Full, u"", false, false},
        ModeCase{"SupportAndHistory", {"--ui-smoke-test", "--support-only", "--history-only"}, K::History, u"", false,
                 false},
        ModeCase{"LongerWord", {"--ui-smoke-test", "--history-onlyx"}, K::Full, u"", false, false},
        ModeCase{"InsideAnotherArgument", {"--ui-smoke-test", "x--history-only"}, K::Full, u"", false, false},
        ModeCase{"Notifications", {"--notifications-only", "--ui-smoke-test"}, K::Notifications, u"", false, false},
        ModeCase{"InviteBeforeSupport", {"--support-only", "--meeting-invite-only"}, K::MeetingInvite, u"", false,
                 false},
        ModeCase{"Meeting", {"--ui-smoke-test", "--meeting-only"}, K::Meeting, u"", false, false},
        ModeCase{"CameraPreview", {"--ui-smoke-test", "--meeting-only", "--camera-preview"}, K::Meeting,
                 u"111111111111111111111111", true, false},
        ModeCase{"CameraPreviewAlone", {"--ui-smoke-test", "--camera-preview"}, K::Full, u"", false, false},
        ModeCase{"DirectoryCheck", {"--ui-smoke-test", "--directory-check"}, K::Full, u"", false, true}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(SelfTestCommandLine, OnlyArgumentsAfterTheProgramNameCount) {
  // The program name contains "--history-only" as a folder, and it must not count as a switch.
  char const* argv[] = {"/opt/--history-only/Halvio", "--ui-smoke-test", "--ui-smoke-output=/a", "--ui-smoke-output=/b",
                        nullptr};
  // argc is 4, so the trailing null is left out, as in a real argv.
  nativeui::setCommandLine(4, argv);
  EXPECT_EQ(nativeui::chooseTestMode(nativeui::commandArguments()).kind, K::Full);
  EXPECT_TRUE(nativeui::hasSwitch("--ui-smoke-test"));
  // hasSwitch matches whole arguments, so a prefix of a given switch is not found.
  EXPECT_FALSE(nativeui::hasSwitch("--ui-smoke"));
  // The switch is given twice, and the later value wins.
  EXPECT_EQ(nativeui::switchValue("--ui-smoke-output"), "/b");
  EXPECT_EQ(nativeui::selfTestFolder(), fs::path("/b"));
  nativeui::setCommandLine(std::vector<std::string>{});
  // With no switches left, the self-test folder falls back to the program's own folder.
  EXPECT_EQ(nativeui::selfTestFolder(), nativeui::exeFolder());
}

TEST(SelfTestCleanUp, RemovesOnlyAFolderDirectlyInTheTemporaryFolder) {
  fs::path const temporary = hv::test::makeTempFolder("halvio-self-test-tmp");
  fs::path const elsewhere = hv::test::makeTempFolder("halvio-self-test-elsewhere");
  // TMPDIR is given with a trailing slash, yet the run folder's parent must still compare equal to
  // the plain path.
  uitest::ScopedEnv env("TMPDIR", (temporary.string() + "/").c_str());
  // The run folder is made directly under TMPDIR and named with the prefix, this process's id and
  // a further part after a dash.
  fs::path const run = nativeui::createRunFolder();
  EXPECT_EQ(run.parent_path(), temporary);
  EXPECT_TRUE(run.filename().string().starts_with("Halvio-CppUiTest-" + std::to_string(::getpid()) + "-"))
      << run;
  // A file inside shows that removal works on a folder that is not empty.
  std::ofstream(run / "file.txt") << "x";
  // Decoys named like a run folder: one a level deeper under TMPDIR and one under another folder;
  // with TMPDIR itself and an empty path, all are refused below.
  fs::path const nested = temporary / "a" / "Halvio-CppUiTest-1-2";
  fs::create_directories(nested);
  fs::path const other = elsewhere / "Halvio-CppUiTest-1-2";
  fs::create_directories(other);

  EXPECT_FALSE(nativeui::removeRunFolder(other));
  EXPECT_FALSE(nativeui::removeRunFolder(nested));
  EXPECT_FALSE(nativeui::removeRunFolder(temporary));
  EXPECT_FALSE(nativeui::removeRunFolder({}));
  // Only the real run folder, directly under TMPDIR and carrying the prefix, is removed, and true
  // reports it.
  EXPECT_TRUE(nativeui::removeRunFolder(run));
  EXPECT_FALSE(fs::exists(run));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(nested));
  // The test's own folders are removed by hand.
  fs::remove_all(temporary);
  fs::remove_all(elsewhere);
}

TEST(SelfTestReports, AReportIsItsLinesEachEnded) {
  OutputFolder out;
  // Each line gets its own "\n", the last one included.
  nativeui::writeReport("cpp-report.txt", {"PASS: one", "LIMIT: two"});
  EXPECT_EQ(readFile(out.file("cpp-report.txt")), "PASS: one\nLIMIT: two\n");
  // writeFailure writes "FAIL: " and the text to cpp-winui-smoke.txt, with no newline after it.
  nativeui::writeFailure("Bir şey olmadı.");
  EXPECT_EQ(readFile(out.file("cpp-winui-smoke.txt")), "FAIL: Bir şey olmadı.");
}

TEST(AutomationPeer, NameFallsBackFromTheAutomationNameToTextToTheTooltip) {
  ui::Button named;
  named.Content(ui::box_value(u"Katıl"));
  // The button has both a content text and an automation name, and the automation name wins.
  ui::AutomationProperties::SetName(named, u"Toplantıya katıl");
  EXPECT_EQ(ui::ButtonAutomationPeer(named).GetName(), u"Toplantıya katıl");
  ui::Button text;
  text.Content(ui::box_value(u"Katıl"));
  EXPECT_EQ(ui::ButtonAutomationPeer(text).GetName(), u"Katıl");
  ui::Button icon;
  // An icon gives no text, so the name comes from the tooltip.
  icon.Content(ui::FontIcon());
  ui::ToolTipService::SetToolTip(icon, ui::box_value(u"Google hesabı"));
  EXPECT_EQ(ui::ButtonAutomationPeer(icon).GetName(), u"Google hesabı");
}

TEST(AutomationPeer, InvokeClicksAnEnabledButtonAndIsRefusedWhenDisabled) {
  ui::StackPanel panel;
  ui::Button button;
  panel.Children().Append(button);
  int clicks = 0;
  button.Click([&](auto&&, auto&&) { ++clicks; });
  // The peer is made once and follows later changes to the button, as its IsEnabled answer below
  // shows.
  ui::ButtonAutomationPeer const peer(button);
  // The Invoke provider is fetched once and kept, so the same provider is used before and after
  // disabling.
  auto const invoke = peer.GetPattern(ui::PatternInterface::Invoke).as<ui::IInvokeProvider>();
  // Invoke raises Click at once: the count is 1 right after the call, with no pumping.
  invoke.Invoke();
  EXPECT_EQ(clicks, 1);
  button.IsEnabled(false);
  EXPECT_FALSE(peer.IsEnabled());
  // Invoking a disabled button throws an hresult_error with kElementNotEnabled and raises no
  // Click, as the unchanged count shows.
  try {
    invoke.Invoke();
    ADD_FAILURE() << "invoked";
  } catch (ui::hresult_error const& e) {
    EXPECT_EQ(e.code(), ui::kElementNotEnabled);
  }
  EXPECT_EQ(clicks, 1);
}

// Records the thread it resumes on after each hop, telling the queue's thread apart through
// HasThreadAccess.
ui::IAsyncAction hop(ui::DispatcherQueue queue, std::vector<std::string>& trace) {
  // Leaves the calling thread for a background thread, so the first entry is "background".
  co_await ui::resume_background();
  trace.push_back(queue.HasThreadAccess() ? "ui" : "background");
  // Returns to the queue's thread.
  co_await ui::resume_foreground(queue);
  trace.push_back(queue.HasThreadAccess() ? "ui" : "background");
  auto const before = std::chrono::steady_clock::now();
  // Resumes on the queue's thread after at least 50 ms; the steady clock measures the wait, so a
  // change of wall-clock time cannot skew it.
  co_await ui::resume_after(queue, std::chrono::milliseconds(50));
  trace.push_back(queue.HasThreadAccess() ? "ui" : "background");
  trace.push_back(std::chrono::steady_clock::now() - before >= std::chrono::milliseconds(50) ? "waited" : "early");
}

TEST(ResumeAwaitables, MoveBetweenTheUiThreadAndABackgroundThread) {
  ui::Grid content;
  ui::Window window = uitest::showWindow(content, 100, 100);
  std::vector<std::string> trace;
  // finish pumps the event loop, which the foreground hops need in order to run.
  EXPECT_EQ(finish(hop(window.DispatcherQueue(), trace)), std::nullopt);
  EXPECT_EQ(trace, (std::vector<std::string>{"background", "ui", "ui", "waited"}));
  window.Close();
  uitest::drain();
}

}  // namespace
