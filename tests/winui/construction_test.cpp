// The main window's construction beside different program files: the
// title from "version.json", a missing or incomplete "Main.xaml", and a
// failure after the host was started, which must leave no host behind.
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string.
std::string readAll(fs::path const& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Each test gets its own temporary folder holding copies of the probe, the core library and
// Main.xaml, so a test can change them without touching the build.
class Construction : public ::testing::Test {
 protected:
  // Starts the shared cloud server once per suite. Its configuration path reaches each probe
  // through the environment.
  static void SetUpTestSuite() { hv::test::CloudServer::shared(); }

  // fields are initialised in declaration order, so folder, home and runtime already exist as
  // paths when this body runs. The runtime folder is limited to its owner.
  Construction() {
    for (auto const* name : {"halvio-main-window-probe", "Halvio.Core.so", "Main.xaml"})
      fs::copy_file(hv::test::binaryPath(name), folder / name);
    fs::create_directories(home);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
  }
  // Removes the whole folder, including reports, logs and any edited copies.
  ~Construction() override { fs::remove_all(folder); }

  // Writes the file in binary mode, replacing any earlier content.
  void write(char const* name, std::string const& text) { std::ofstream(folder / name, std::ios::binary) << text; }
  // Main.xaml without the element of that name.
  void dropName(std::string const& name) {
    std::string markup = readAll(folder / "Main.xaml");
    std::string const attribute = "x:Name=\"" + name + "\"";
    // Only the first occurrence is removed. The element stays in the markup; only its name
    // attribute is gone.
    auto const at = markup.find(attribute);
    ASSERT_NE(at, std::string::npos);
    markup.erase(at, attribute.size());
    write("Main.xaml", markup);
  }

  // Runs the probe in a child process with a controlled environment, waits for it, and returns its
  // JSON report.
  nlohmann::json run(std::vector<std::string> arguments = {}, std::string display = {},
                     std::vector<std::string> extra = {}) {
    // Without a display, Qt renders offscreen. The cloud configuration points at the shared test
    // server.
    std::vector<std::string> env = {"HOME=" + home.string(),
                                    "XDG_RUNTIME_DIR=" + runtime.string(),
                                    "LOCALAPPDATA=" + (folder / "local").string(),
                                    "TMPDIR=" + folder.string(),
                                    "PATH=/usr/bin:/bin",
                                    "STUB_LOG=" + (folder / "stub.log").string(),
                                    display.empty() ? "QT_QPA_PLATFORM=offscreen" : "DISPLAY=" + display,
                                    "HALVIO_CLOUD_CONFIG=" + hv::test::CloudServer::shared().configPath().string()};
    // The extra entries go last in the environment list.
    env.insert(env.end(), extra.begin(), extra.end());
    fs::path const output = folder / "report.json";
    pid_t const pid = hv::test::spawnProgram((folder / "halvio-main-window-probe").string(), arguments, env,
                                             output.string(), (folder / "stderr.txt").string());
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readAll(folder / "stderr.txt");
    // Parsing with exceptions off turns a bad report into a discarded value. The is_object check
    // then reports the raw text instead of throwing.
    auto report = nlohmann::json::parse(readAll(output), nullptr, false);
    EXPECT_TRUE(report.is_object()) << readAll(output) << readAll(folder / "stderr.txt");
    return report;
  }

  fs::path const folder = hv::test::makeTempFolder("halvio-construction");
  fs::path const home = folder / "home";
  fs::path const runtime = folder / "run";
};

// Only a non-empty string DisplayVersion changes the title. A missing, empty, malformed, blank or
// numeric value leaves plain "Halvio".
TEST_F(Construction, TitleFollowsVersionJson) {
  struct Case {
    char const* name;
    char const* content;  // nullptr: no file
    char const* title;
  };
  for (auto const& c : {Case{"none", nullptr, "Halvio"}, Case{"empty", "", "Halvio"},
                        Case{"malformed", "{\"DisplayVersion\":", "Halvio"},
                        Case{"blank version", R"({"DisplayVersion":""})", "Halvio"},
                        Case{"not text", R"({"DisplayVersion":241})", "Halvio"},
                        Case{"version", R"({"DisplayVersion":"2.4.1"})", "Halvio · 2.4.1"}}) {
    SCOPED_TRACE(c.name);
    // The file is removed before each case, so one case's file cannot leak into the next case,
    // "none" among them.
    fs::remove(folder / "version.json");
    if (c.content) write("version.json", c.content);
    auto const report = run();
    EXPECT_EQ(report.value("title", "?"), c.title) << report.dump();
  }
}

TEST_F(Construction, ReadyWindowShowsTheFolderAndTheFirstLine) {
  auto const report = run();
  ASSERT_FALSE(report.contains("error")) << report.dump();
  // The shared folder is created under HOME, and its path is shown exactly.
  fs::path const shared = home / "Halvio Paylaşım";
  EXPECT_TRUE(fs::is_directory(shared));
  EXPECT_EQ(report.value("folderText", ""), shared.string());
  // The first log line is an HH:MM:SS time, three spaces, then the ready message.
  EXPECT_TRUE(std::regex_match(report.value("firstLog", ""),
                               std::regex(R"(\d\d:\d\d:\d\d   Hazır\. Erişim yalnızca paylaşım açıkken ve onayınızla sağlanır\.)")))
      << report.dump();
  EXPECT_FALSE(report.value("address", "").empty());
}

TEST_F(Construction, MissingMainXaml) {
  fs::remove(folder / "Main.xaml");
  EXPECT_EQ(run().value("error", ""), "Main.xaml pakette bulunamadı.");
}

// Logs is looked up before the host starts; AccountFooterGrid after it, so
// that failure must close the host before the error leaves the constructor,
// or the host would go on calling into the destroyed window. The recording
// stand-in of the core shows which handles were made and closed.
TEST_F(Construction, MissingControlsFailTheConstructionAndLeaveNoHost) {
  fs::copy_file(hv::test::binaryPath("halvio-stub-core.so"), folder / "Halvio.Core.so",
                fs::copy_options::overwrite_existing);
  struct Case {
    char const* name;
    bool hostMade;
  };
  // Dropping Logs fails before any host exists, so the log is empty. Dropping AccountFooterGrid
  // fails after "host ", so the log must end with "close".
  for (auto const& c : {Case{"Logs", false}, Case{"AccountFooterGrid", true}}) {
    SCOPED_TRACE(c.name);
    // A fresh Main.xaml for each case, since dropName edits the copy in place.
    fs::copy_file(hv::test::binaryPath("Main.xaml"), folder / "Main.xaml", fs::copy_options::overwrite_existing);
    dropName(c.name);
    // Clears the log so it shows only this run.
    fs::remove(folder / "stub.log");
    auto const report = run();
    EXPECT_EQ(report.value("error", ""), std::string("Native control missing: ") + c.name);
    std::string const log = readAll(folder / "stub.log");
    EXPECT_EQ(log.starts_with("host "), c.hostMade) << log;
    EXPECT_EQ(log.ends_with("close\n"), c.hostMade) << log;
  }
}

// A start whose background job cannot be made undoes the busy state and
// says why, instead of leaving Share and the copy buttons off for good.
TEST_F(Construction, AStartWhoseJobCannotRunUndoesTheBusyState) {
  fs::copy_file(hv::test::binaryPath("halvio-stub-core.so"), folder / "Halvio.Core.so",
                fs::copy_options::overwrite_existing);
  // The probe gets the start flag plus a glibc tunable in its environment. The checks require
  // every control the start disabled to be usable again.
  auto const report =
      run({"--start-without-threads"}, {}, {"GLIBC_TUNABLES=glibc.pthread.stack_cache_size=0"});
  ASSERT_FALSE(report.contains("error")) << report.dump();
  EXPECT_FALSE(report.value("busy", true)) << report.dump();
  EXPECT_TRUE(report.value("shareEnabled", false));
  EXPECT_TRUE(report.value("copyEnabled", false));
  EXPECT_TRUE(report.value("renewEnabled", false));
  EXPECT_TRUE(report.value("copyInlineEnabled", false));
  // The state text is back to what it was before the start.
  EXPECT_EQ(report.value("state", "?"), report.value("stateBefore", ""));
  EXPECT_TRUE(report.value("dialogOpen", false));
  // No "start" request reached the core.
  EXPECT_EQ(readAll(folder / "stub.log").find("\"start\""), std::string::npos);
}

// The window as a person sees it, on an X server of the test's own; the PNG
// stays in the build folder ("screenshots/main-window.png") for a look.
TEST_F(Construction, ScreenshotUnderXvfb) {
  hv::test::XvfbServer xvfb(1920, 1200);
  // Two folders above the built Main.xaml.
  fs::path const shots = fs::path(hv::test::binaryPath("Main.xaml")).parent_path().parent_path() / "screenshots";
  fs::create_directories(shots);
  fs::path const png = shots / "main-window.png";
  fs::remove(png);
  write("version.json", R"({"DisplayVersion":"2.4.1"})");
  auto const report = run({"--screenshot", png.string()}, xvfb.display());
  EXPECT_EQ(report.value("title", ""), "Halvio · 2.4.1") << report.dump();
  EXPECT_TRUE(report.value("screenshot", false)) << report.dump();
  std::string const bytes = readAll(png);
  ASSERT_GE(bytes.size(), 24u);
  // Bytes 1 to 3 of a PNG signature read "PNG".
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  // Reads four bytes as a big-endian unsigned number, as PNG headers store them.
  auto const be32 = [&](size_t at) {
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
  };
  // Offsets 16 and 20 hold the IHDR width and height, after the 8-byte signature and the chunk's
  // length and type.
  EXPECT_EQ(be32(16), 1584u);
  EXPECT_EQ(be32(20), 992u);
}

}  // namespace
