// Durable file replacement and moving aside without overwriting.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/files.h"
#include "support/cloud_server.h"

namespace {

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Views the characters as bytes without copying, so the span is only valid while the text's
// storage lives; every call here passes a string literal, whose storage lasts for the whole run.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class FilesTest : public testing::Test {
 protected:
  // Each test gets its own folder, named after the test, under the isolated user folders. It is
  // emptied first so that files from an earlier run cannot satisfy or break the existence and
  // entry-count checks below.
  void SetUp() override {
    folder_ = hv::test::isolateUserFolders() / ("files-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  std::filesystem::path folder_;
};

TEST_F(FilesTest, AtomicReplaceLeavesOnlyTheNewContent) {
  const auto path = folder_ / "settings.json";
  std::ofstream(path) << "old";
  // A false result means success: these calls report failure as a true value.
  ASSERT_FALSE(hv::platform::replaceFileAtomically(path, bytesOf("new content")));
  EXPECT_EQ(readText(path), "new content");
  // The temporary is the target's name plus ".tmp". It must not outlive a successful replace.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "settings.json.tmp"));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The replaced file ends with owner-only read and write (0600), even though the old file was
  // made by ofstream with default permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FilesTest, FailedReplaceKeepsTheOldFileAndNoTemporary) {
  // The target is a folder: the rename fails after the temporary was written.
  const auto path = folder_ / "occupied";
  std::filesystem::create_directories(path / "inside");
  // True means failure: the folder and its contents stay as they were.
  EXPECT_TRUE(hv::platform::replaceFileAtomically(path, bytesOf("x")));
  EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "occupied.tmp"));
  // A target whose parent folder does not exist fails too.
  EXPECT_TRUE(hv::platform::replaceFileAtomically(folder_ / "missing" / "file", bytesOf("x")));
}

TEST_F(FilesTest, MoveWithoutReplacingNeverLosesTheTarget) {
  const auto from = folder_ / "a";
  const auto to = folder_ / "b";
  std::ofstream(from) << "first";
  std::ofstream(to) << "earlier backup";
  const auto error = hv::platform::moveWithoutReplacing(from, to);
  // An existing target is reported as file_exists, and neither file is touched.
  EXPECT_EQ(error, std::errc::file_exists);
  EXPECT_EQ(readText(from), "first");
  EXPECT_EQ(readText(to), "earlier backup");
  std::filesystem::remove(to);
  // With the target gone, the same move succeeds and the source name disappears.
  EXPECT_FALSE(hv::platform::moveWithoutReplacing(from, to));
  EXPECT_FALSE(std::filesystem::exists(from));
  EXPECT_EQ(readText(to), "first");
}

TEST_F(FilesTest, CreateAtomicallyHasExactlyOneWinner) {
  const auto path = folder_ / "key";
  EXPECT_FALSE(hv::platform::createFileAtomically(path, bytesOf("winner")));
  EXPECT_EQ(hv::platform::createFileAtomically(path, bytesOf("loser")), std::errc::file_exists);
  EXPECT_EQ(readText(path), "winner");
  // Exactly one entry in the folder means the losing create left no temporary behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1) << "no temporary left behind";
}

TEST_F(FilesTest, ReadWholeFileReportsMissing) {
  std::error_code error;
  // A missing file gives no bytes and sets the error code to no_such_file_or_directory.
  EXPECT_FALSE(hv::platform::readWholeFile(folder_ / "none", error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  std::ofstream(folder_ / "some") << "abc";
  const auto bytes = hv::platform::readWholeFile(folder_ / "some", error);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "abc");
}

}  // namespace
