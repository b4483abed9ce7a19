// Clipboard files and drops end to end: a host process of the real library
// sharing one Xvfb, a viewer process of the real library on another, so that
// each has a clipboard of its own, and X clients on both that play the user's
// programs: xclip for the clipboards, a focused window for the paste keys and
// drop targets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>

#include "platform/x11/uri_list.h"
#include "support/cloud_server.h"
#include "support/temp_folder.h"
#include "x11/clipboard_tools.h"
#include "x11/x11_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace x11 = hv::platform::x11;
using hv::test::ChildProcess;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr int kView = 1, kControl = 2, kFiles = 4, kFullFiles = 8, kEverything = 15;
constexpr char kRefused[] = "Bu konum dosya kabul etmiyor. Dosyalar penceresinden bir hedef klasör seçebilirsiniz.";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string randomBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::mt19937 random(seed);
  for (auto& byte : bytes) byte = char(random());
  return bytes;
}

// The viewer's 0..65535 position that the host maps onto this pixel.
std::int32_t positionOf(std::int64_t pixel, std::int64_t extent) {
  return std::int32_t((pixel * 65535 + (extent - 2)) / (extent - 1));
}

std::size_t countEntries(const fs::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

class ClipboardSession : public testing::Test {
 protected:
  static void SetUpTestSuite() { hv::test::isolateUserFolders(); }

  void SetUp() override {
    // Both sides sync every file they write: a thousand of them wait on
    // the disk, not on the code, unless the folder is in memory.
    scratch = hv::test::makeMemoryFolder("hv-clipboard-session");
    // Both sides make their folders in the system's temporary folder; here
    // it is the test's own, so that they can be counted and checked.
    temporary = scratch / "tmp";
    local = scratch / "local";
    remote = scratch / "remote";
    for (const auto& folder : {temporary, local, remote}) fs::create_directories(folder);
    const char* before = std::getenv("TMPDIR");
    savedTemporary = before != nullptr ? before : "";
    ::setenv("TMPDIR", temporary.c_str(), 1);
  }

  void TearDown() override {
    viewer.reset();
    host.reset();
    if (savedTemporary.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", savedTemporary.c_str(), 1);
    fs::remove_all(scratch);
  }

  void open(int grant) {
    viewer.reset();
    host = std::make_unique<ChildProcess>("halvio-x11-host",
                                          std::vector<std::string>{hostScreen.name(), std::to_string(grant)});
    const std::string code = host->expect("READY ");
    viewer = std::make_unique<ChildProcess>("halvio-x11-viewer", std::vector<std::string>{viewerScreen.name(), code});
    viewer->expect("WELCOME");
  }

  // The reply to a transfer. A long list takes as long as a loaded machine
  // needs: it is waited for while files keep arriving, and given up on only
  // when none has come for two minutes.
  json transfer(const json& body) {
    viewer->writeLine("transfer " + body.dump());
    std::size_t staged = stagedFiles();
    auto progressed = std::chrono::steady_clock::now();
    for (;;) {
      const auto asked = std::chrono::steady_clock::now();
      if (const auto line = viewer->readLine(2s)) {
        if (line->rfind("REPLY ", 0) == 0) return json::parse(line->substr(6));
        continue;
      }
      // Nothing at once, rather than nothing for the time asked: the output ended.
      if (std::chrono::steady_clock::now() - asked < 1s) throw std::runtime_error("the viewer ended without a reply");
      if (const std::size_t now = stagedFiles(); now != staged) {
        staged = now;
        progressed = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - progressed > 120s) {
        throw std::runtime_error("no reply to the transfer, and no file arrived for 120 s");
      }
    }
  }

  // Files either side has put in its clipboard folders so far.
  std::size_t stagedFiles() {
    std::size_t count = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(temporary, error), end; !error && it != end; it.increment(error))
      count += it->is_regular_file(error);
    return count;
  }

  // The files as the clipboard of a display lists them.
  std::vector<std::string> clipboardFiles(const hv::test::TestDisplay& screen) {
    return x11::pathsOfUriList(hv::test::readClipboardWithXclip(screen.name(), "text/uri-list"), 5000);
  }

  // Another program of the display puts the files on its clipboard.
  std::unique_ptr<ChildProcess> offer(const hv::test::TestDisplay& screen, const std::vector<std::string>& paths) {
    return hv::test::ownClipboardWithXclip(screen.connection(), screen.name(), "text/uri-list", x11::uriList(paths),
                                           scratch);
  }

  // A folder one of the sides made for clipboard files: fresh, private,
  // named "Halvio-" and 32 hexadecimal digits, in the temporary folder.
  void expectPrivateFolder(const fs::path& folder) {
    EXPECT_EQ(folder.parent_path(), temporary);
    EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("Halvio-[0-9A-F]{32}"))) << folder;
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }

  std::size_t clipboardFolders() {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(temporary)) count += entry.path().filename().string().rfind("Halvio-", 0) == 0;
    return count;
  }

  hv::test::TestDisplay hostScreen;
  hv::test::TestDisplay viewerScreen{800, 600};
  fs::path scratch, temporary, local, remote;
  std::string savedTemporary;
  std::unique_ptr<ChildProcess> host, viewer;
};

TEST_F(ClipboardSession, PasteStagesTheViewersFilesOnTheHostsClipboardAndPressesCtrlV) {
  open(kEverything);
  auto client = hv::test::startClient(hostScreen, 100, 100, 400, 300, 0x336699);
  client->writeLine("focus");
  client->expect("FOCUSED");
  const std::vector<std::string> files = {(local / "a b.txt").string(), (local / "çizim.bin").string()};
  writeFile(files[0], "first");
  writeFile(files[1], randomBytes(300000, 1));
  auto owner = offer(viewerScreen, files);

  EXPECT_EQ(transfer({{"Kind", "clipboard-paste"}}), json::object());
  // The window in front got Ctrl+V.
  const auto key = [&] {
    const json report = hv::test::nextReport(*client, "KEY ");
    return std::make_pair(report["Keysym"].get<std::string>(), report["Down"].get<bool>());
  };
  EXPECT_EQ(key(), std::make_pair(std::string("Control_L"), true));
  EXPECT_EQ(key(), std::make_pair(std::string("v"), true));
  EXPECT_EQ(key(), std::make_pair(std::string("v"), false));
  EXPECT_EQ(key(), std::make_pair(std::string("Control_L"), false));

  const auto pasted = clipboardFiles(hostScreen);
  ASSERT_EQ(pasted.size(), 2u);
  expectPrivateFolder(fs::path(pasted[0]).parent_path());
  EXPECT_EQ(fs::path(pasted[1]).parent_path(), fs::path(pasted[0]).parent_path());
  EXPECT_EQ(fs::path(pasted[0]).filename(), "a b.txt");
  EXPECT_EQ(fs::path(pasted[1]).filename(), "çizim.bin");
  EXPECT_EQ(readFile(pasted[0]), "first");
  EXPECT_TRUE(readFile(pasted[1]) == readFile(files[1]));
  EXPECT_THAT(hv::test::readClipboardWithXclip(hostScreen.name(), "x-special/gnome-copied-files"),
              testing::StartsWith("copy\nfile://" + temporary.string()));
}

TEST_F(ClipboardSession, CopyBringsTheHostsFilesToANewFolderAndTheViewersClipboard) {
  open(kEverything);
  fs::create_directories(remote / "folder");
  writeFile(remote / "x.txt", "host text");
  writeFile(remote / "y.bin", randomBytes(500000, 2));
  auto owner = offer(hostScreen, {(remote / "x.txt").string(), (remote / "folder").string(), (remote / "y.bin").string()});

  EXPECT_EQ(transfer({{"Kind", "clipboard-copy"}}), json::object());
  const auto copied = clipboardFiles(viewerScreen);
  ASSERT_EQ(copied.size(), 2u);  // the folder is left out
  expectPrivateFolder(fs::path(copied[0]).parent_path());
  EXPECT_EQ(fs::path(copied[0]).filename(), "x.txt");
  EXPECT_EQ(fs::path(copied[1]).filename(), "y.bin");
  EXPECT_EQ(readFile(copied[0]), "host text");
  EXPECT_TRUE(readFile(copied[1]) == readFile(remote / "y.bin"));
  EXPECT_EQ(countEntries(fs::path(copied[0]).parent_path()), 2u);

  // Two files of one name from different folders: the second is refused and
  // nothing new reaches the clipboard.
  fs::create_directories(remote / "other");
  writeFile(remote / "other" / "x.txt", "other text");
  auto second = offer(hostScreen, {(remote / "x.txt").string(), (remote / "other" / "x.txt").string()});
  EXPECT_EQ(transfer({{"Kind", "clipboard-copy"}}), json({{"Error", "Aynı isimde yerel dosya var; üzerine yazılmadı."}}));
  EXPECT_EQ(clipboardFiles(viewerScreen), copied);
}

TEST_F(ClipboardSession, AListOf1001FilesTravelsAsItsFirst1000) {
  open(kEverything);
  const auto makeFiles = [](const fs::path& folder, const std::string& stem) {
    fs::create_directories(folder);
    std::vector<std::string> files;
    for (int i = 0; i < 1001; ++i) {
      files.push_back((folder / (stem + std::to_string(i))).string());
      writeFile(files.back(), std::to_string(i));
    }
    return files;
  };
  // Viewer to host.
  auto owner = offer(viewerScreen, makeFiles(local / "many", "f"));
  EXPECT_EQ(transfer({{"Kind", "clipboard-paste"}}), json::object());
  const auto pasted = clipboardFiles(hostScreen);
  ASSERT_EQ(pasted.size(), 1000u);
  EXPECT_EQ(fs::path(pasted.back()).filename(), "f999");
  EXPECT_EQ(readFile(pasted.back()), "999");
  EXPECT_EQ(countEntries(fs::path(pasted.back()).parent_path()), 1000u);

  // Host to viewer.
  auto hostOwner = offer(hostScreen, makeFiles(remote / "many", "g"));
  EXPECT_EQ(transfer({{"Kind", "clipboard-copy"}}), json::object());
  const auto copied = clipboardFiles(viewerScreen);
  ASSERT_EQ(copied.size(), 1000u);
  EXPECT_EQ(fs::path(copied.back()).filename(), "g999");
  EXPECT_EQ(countEntries(fs::path(copied.back()).parent_path()), 1000u);
}

TEST_F(ClipboardSession, NothingToPasteCopyOrDrop) {
  open(kEverything);
  EXPECT_EQ(transfer({{"Kind", "clipboard-paste"}}), json({{"Empty", true}}));
  EXPECT_EQ(transfer({{"Kind", "desktop-drop"}, {"Paths", json::array()}}), json({{"Empty", true}}));
  EXPECT_EQ(clipboardFolders(), 0u);  // nothing went to the host
  // A clipboard with text only holds no files.
  auto text = hv::test::ownClipboardWithXclip(viewerScreen.connection(), viewerScreen.name(), "UTF8_STRING", "words",
                                              scratch);
  EXPECT_EQ(transfer({{"Kind", "clipboard-paste"}}), json({{"Empty", true}}));
  EXPECT_EQ(transfer({{"Kind", "clipboard-copy"}}), json::object());
  EXPECT_EQ(hv::test::readClipboardWithXclip(viewerScreen.name(), "UTF8_STRING"), "words");  // left as it was
  EXPECT_THAT(transfer({{"Kind", "desktop-drop"}, {"Paths", "not a list"}})["Error"].get<std::string>(),
              testing::HasSubstr("type must be array"));
  EXPECT_THAT(transfer({{"Kind", "desktop-drop"}})["Error"].get<std::string>(), testing::HasSubstr("Paths"));
}

TEST_F(ClipboardSession, RightsDecide) {
  writeFile(local / "a", "a");
  auto owner = offer(viewerScreen, {(local / "a").string()});
  open(kView | kFiles);
  EXPECT_EQ(transfer({{"Kind", "clipboard-paste"}}), json({{"Error", "Pano dosyaları için tam dosya erişimi gerekir."}}));
  open(kView | kFiles | kFullFiles);
  EXPECT_EQ(transfer({{"Kind", "clipboard-paste"}}), json({{"Error", "Yapıştırma için kontrol izni gerekir."}}));
  EXPECT_EQ(transfer({{"Kind", "desktop-drop"}, {"Paths", {(local / "a").string()}}}),
            json({{"Error", "Yapıştırma için kontrol izni gerekir."}}));
}

TEST_F(ClipboardSession, DropDeliversTheFilesAtTheMappedPoint) {
  open(kEverything);
  ChildProcess target("halvio-xdnd-target", {hostScreen.name(), "1000", "200", "400", "300", "accept"});
  target.expect("READY");
  const std::vector<std::string> files = {(local / "one.txt").string(), (local / "two words.txt").string()};
  writeFile(files[0], "one");
  writeFile(files[1], "two");
  EXPECT_EQ(transfer({{"Kind", "desktop-drop"},
                      {"Paths", files},
                      {"Monitor", "screen"},
                      {"X", positionOf(1100, 1920)},
                      {"Y", positionOf(250, 1080)}}),
            json::object());
  const json drop = json::parse(target.expect("DROP "));
  EXPECT_EQ(drop["X"], 1100);
  EXPECT_EQ(drop["Y"], 250);
  const auto dropped = x11::pathsOfUriList(drop["Uris"].get<std::string>(), 10);
  ASSERT_EQ(dropped.size(), 2u);
  expectPrivateFolder(fs::path(dropped[0]).parent_path());
  EXPECT_EQ(readFile(dropped[0]), "one");
  EXPECT_EQ(readFile(dropped[1]), "two");
  EXPECT_EQ(hostScreen.pointerButtons(), 0u);

  // The right-most column of the monitor is 65535.
  ChildProcess edge("halvio-xdnd-target", {hostScreen.name(), "1900", "0", "20", "100", "accept"});
  edge.expect("READY");
  EXPECT_EQ(transfer({{"Kind", "desktop-drop"}, {"Paths", {files[0]}}, {"Monitor", "screen"}, {"X", 65535}, {"Y", 0}}),
            json::object());
  EXPECT_EQ(json::parse(edge.expect("DROP "))["X"], 1919);
}

// The program that took a drop copies its files one after the other; a
// paste that starts meanwhile makes a new folder on the host, and the
// dropped files the program has not read yet are still there, whole.
TEST_F(ClipboardSession, ADropStillBeingCopiedKeepsItsFilesWhileANewTransferStarts) {
  open(kEverything);
  ChildProcess target("halvio-xdnd-target", {hostScreen.name(), "1000", "200", "400", "300", "accept"});
  target.expect("READY");
  const std::vector<std::string> files = {(local / "first.bin").string(), (local / "second.bin").string()};
  writeFile(files[0], randomBytes(200000, 3));
  writeFile(files[1], randomBytes(300000, 4));
  EXPECT_EQ(transfer({{"Kind", "desktop-drop"},
                      {"Paths", files},
                      {"Monitor", "screen"},
                      {"X", positionOf(1100, 1920)},
                      {"Y", positionOf(250, 1080)}}),
            json::object());
  const auto dropped = x11::pathsOfUriList(json::parse(target.expect("DROP "))["Uris"].get<std::string>(), 10);
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_TRUE(readFile(dropped[0]) == readFile(files[0]));

  writeFile(local / "later.txt", "later");
  auto owner = offer(viewerScreen, {(local / "later.txt").string()});
  EXPECT_EQ(transfer({{"Kind", "clipboard-paste"}}), json::object());
  const auto pasted = clipboardFiles(hostScreen);
  ASSERT_EQ(pasted.size(), 1u);
  EXPECT_NE(fs::path(pasted[0]).parent_path(), fs::path(dropped[0]).parent_path());

  const std::string second = readFile(dropped[1]);
  EXPECT_EQ(second.size(), 300000u);
  EXPECT_TRUE(second == readFile(files[1]));
}

TEST_F(ClipboardSession, ADropThatIsNotTakenSaysSoAndLetsTheButtonGo) {
  open(kEverything);
  writeFile(local / "f", "f");
  const json drop = {{"Kind", "desktop-drop"}, {"Paths", {(local / "f").string()}}, {"Monitor", "screen"},
                     {"X", positionOf(200, 1920)}, {"Y", positionOf(200, 1080)}};
  {
    ChildProcess plain("halvio-xdnd-target", {hostScreen.name(), "100", "100", "300", "300", "plain"});
    plain.expect("READY");
    EXPECT_EQ(transfer(drop), json({{"Error", kRefused}}));
  }
  {
    ChildProcess silent("halvio-xdnd-target", {hostScreen.name(), "100", "100", "300", "300", "silent"});
    silent.expect("READY");
    EXPECT_EQ(transfer(drop), json({{"Error", kRefused}}));
    EXPECT_EQ(hostScreen.pointerButtons(), 0u);
    silent.expect("LEAVE");
  }
  EXPECT_EQ(transfer({{"Kind", "desktop-drop"}, {"Paths", {(local / "missing").string()}}})["Error"],
            "Yalnızca dosyalar aktarılabilir.");
  EXPECT_EQ(transfer({{"Kind", "desktop-drop"}, {"Paths", {(local / "f").string()}}, {"Monitor", "gone"}})["Error"],
            "Seçili ekran artık bağlı değil.");
  // A locked screen takes no drop.
  hv::test::runTool({"xset", "-display", hostScreen.name(), "s", "activate"});
  EXPECT_THAT(transfer(drop)["Error"].get<std::string>(), testing::StartsWith("Uzak Linux masaüstü kilitli"));
}

std::size_t countOf(const std::string& folder) { return countEntries(folder); }

// Each transfer leaves its folder (a program may still read it) and
// nothing else: no thread, no descriptor.
TEST_F(ClipboardSession, AlternatingCopiesAndPastesLeaveOnlyTheirFolders) {
  open(kEverything);
  writeFile(remote / "ball.txt", "ball");
  auto owner = offer(hostScreen, {(remote / "ball.txt").string()});
  const std::string hostProcess = "/proc/" + std::to_string(host->pid());
  const std::string viewerProcess = "/proc/" + std::to_string(viewer->pid());
  // The file goes back and forth: each copy brings the host's clipboard to
  // the viewer's, each paste the viewer's to the host's.
  const auto round = [&] {
    ASSERT_EQ(transfer({{"Kind", "clipboard-copy"}}), json::object());
    ASSERT_EQ(transfer({{"Kind", "clipboard-paste"}}), json::object());
  };
  for (int i = 0; i < 5; ++i) round();
  const auto counts = [&] {
    return std::vector<std::size_t>{countOf(hostProcess + "/task"), countOf(hostProcess + "/fd"),
                                    countOf(viewerProcess + "/task"), countOf(viewerProcess + "/fd")};
  };
  const auto before = counts();
  const std::size_t foldersBefore = clipboardFolders();
  for (int i = 0; i < 95; ++i) round();
  EXPECT_EQ(counts(), before) << "threads and descriptors of host and viewer";
  // One folder for each copy and one for each paste.
  EXPECT_EQ(clipboardFolders(), foldersBefore + 2 * 95);
  const auto onHost = clipboardFiles(hostScreen);
  ASSERT_EQ(onHost.size(), 1u);
  EXPECT_EQ(readFile(onHost[0]), "ball");
}

}  // namespace
