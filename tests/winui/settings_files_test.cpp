// Settings files: exact text, the folder made on demand, the ".tmp" step and
// what a failed move leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/settings_files.h"
#include "shell/user_folders.h"
#include "error_text.h"
#include "support/temp_folder.h"

namespace {

std::string readAll(std::filesystem::path const& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void writeRaw(std::filesystem::path const& path, std::string const& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class SettingsFilesTest : public ::testing::Test {
 protected:
  ~SettingsFilesTest() override { std::filesystem::remove_all(folder); }
  std::filesystem::path folder = hv::test::makeTempFolder("halvio-settings");
};

TEST_F(SettingsFilesTest, ExactTextInAFolderMadeOnDemand) {
  auto const path = folder / "a" / "b" / "display-settings.json";
  writeSettingsFile(path, nlohmann::json::parse(R"({"b":1,"a":[true]})"));
  EXPECT_EQ(readAll(path), "{\r\n  \"a\": [\r\n    true\r\n  ],\r\n  \"b\": 1\r\n}");
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST_F(SettingsFilesTest, NonAsciiIsWrittenAsUtf8) {
  auto const path = folder / "recent-computers.json";
  writeSettingsFile(path, {{"Name", "Çalışma odası"}});
  EXPECT_EQ(readAll(path), "{\r\n  \"Name\": \"Çalışma odası\"\r\n}");
  EXPECT_THROW(writeSettingsFile(path, {{"Name", std::string("\xFF")}}), nlohmann::json::type_error);
  EXPECT_EQ(readAll(path), "{\r\n  \"Name\": \"Çalışma odası\"\r\n}");
}

TEST_F(SettingsFilesTest, LeftoverTemporaryFileIsOverwritten) {
  auto const path = folder / "media-settings.json";
  writeRaw(path.string() + ".tmp", std::string(10000, 'x'));
  writeRaw(path, "old");
  writeSettingsFile(path, {{"Microphone", false}});
  EXPECT_EQ(readAll(path), "{\r\n  \"Microphone\": false\r\n}");
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST_F(SettingsFilesTest, FailedMoveKeepsTheTargetAndLeavesTheTemporaryFile) {
  // A directory where the file should be: the move cannot replace it (as
  // root, a read-only file would not stop a rename).
  auto const path = folder / "display-settings.json";
  std::filesystem::create_directories(path / "inside");
  EXPECT_EQ(errorOf([&] { writeSettingsFile(path, {{"a", 1}}); }), "Görüntü ayarları kaydedilemedi.");
  EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
  EXPECT_EQ(readAll(path.string() + ".tmp"), "{\r\n  \"a\": 1\r\n}");
}

TEST_F(SettingsFilesTest, UnwritableTemporaryFileFails) {
  auto const path = folder / "messenger-settings.json";
  std::filesystem::create_directories(path.string() + ".tmp");
  writeRaw(path, "old");
  EXPECT_EQ(errorOf([&] { writeSettingsFile(path, {{"a", 1}}); }), "Görüntü ayarları kaydedilemedi.");
  EXPECT_EQ(readAll(path), "old");
}

// A folder its user may write into but not list: the move succeeds, the
// folder cannot be opened to flush it. The file holds the new list, so the
// write counts as saved.
TEST_F(SettingsFilesTest, AFolderThatCannotBeFlushedAfterTheMoveStillSaves) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  constexpr uid_t kNobody = 65534;
  auto const locked = folder / "locked";
  std::filesystem::create_directories(locked);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chown(locked.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0300), 0);
  auto const path = locked / "recent-computers.json";
  std::string error;
  ASSERT_EQ(::setegid(kNobody), 0);
  ASSERT_EQ(::seteuid(kNobody), 0);
  error = errorOf([&] { writeSettingsFile(path, {{"Id", "123456789"}}); });
  ASSERT_EQ(::seteuid(0), 0);
  ASSERT_EQ(::setegid(0), 0);
  EXPECT_EQ(error, "(no error)");
  EXPECT_EQ(readAll(path), "{\r\n  \"Id\": \"123456789\"\r\n}");
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST(SettingsFolderTest, DisplaySettingsPathFollowsTheResolvedFolder) {
  setSettingsFolder(std::nullopt);
  EXPECT_EQ(errorOf([] { displaySettingsPath(); }), "Yerel ayar klasörü bulunamadı.");
  ::setenv("LOCALAPPDATA", "/somewhere/local", 1);
  resolveSettingsFolder();
  // Read once: a later change of the environment does not move the folder.
  ::setenv("LOCALAPPDATA", "/elsewhere", 1);
  EXPECT_EQ(displaySettingsPath(), std::filesystem::path("/somewhere/local/Halvio/display-settings.json"));
  ::unsetenv("LOCALAPPDATA");
  ::setenv("XDG_DATA_HOME", "/xdg", 1);
  resolveSettingsFolder();
  EXPECT_EQ(displaySettingsPath(), std::filesystem::path("/xdg/Halvio/display-settings.json"));
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "/home/someone", 1);
  resolveSettingsFolder();
  EXPECT_EQ(displaySettingsPath(), std::filesystem::path("/home/someone/.local/share/Halvio/display-settings.json"));
}

}  // namespace
