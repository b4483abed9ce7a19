// The file centre's texts and names as tables: size texts (also under a
// Turkish locale), the name filter, the parent folder, the remote path of
// an upload, the local name of a download; and the window's missing markup.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <fstream>

#include "common.h"
#include "files/file_names.h"
#include "files/files.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace {

using nativeui::fromUtf8;

// One row of the size table: the byte count, whether the entry is a folder, and the exact text
// expected.
struct SizeCase {
  uint64_t bytes;
  bool directory;
  char16_t const* text;
};

class SizeText : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeText, IsKilobytesBelowOneMebibyteAndMegabytesFromThere) {
  EXPECT_EQ(nativeui::fileSizeText(GetParam().bytes, GetParam().directory), GetParam().text);
}

// 1048575 bytes is one byte short of a mebibyte, so it stays in kilobytes: 1048575/1024 =
// 1023.999, shown as 1024.0 KB. 1048576 switches to 1.0 MB, and 5<<30 is 5120 MiB. A folder shows
// a dash whatever its size. Zero shows 0.0 KB, but 1 and 51 bytes, which would round down to 0.0,
// are still shown as 0.1 KB. UINT64_MAX divided by 2^20 gives 2^44, which is 17592186044416.
INSTANTIATE_TEST_SUITE_P(Rows, SizeText,
                         ::testing::Values(SizeCase{0, false, u"0.0 KB"}, SizeCase{1048575, false, u"1024.0 KB"},
                                           SizeCase{1048576, false, u"1.0 MB"},
                                           SizeCase{5ull << 30, false, u"5120.0 MB"},
                                           SizeCase{1536, false, u"1.5 KB"}, SizeCase{4096, true, u"—"},
                                           // Small files are not empty.
                                           SizeCase{1, false, u"0.1 KB"}, SizeCase{51, false, u"0.1 KB"},
                                           SizeCase{52, false, u"0.1 KB"}, SizeCase{500, false, u"0.5 KB"},
                                           SizeCase{UINT64_MAX, false, u"17592186044416.0 MB"}));

// printf under a Turkish locale writes a comma; the rows keep the point.
TEST(SizeTextLocale, KeepsThePointUnderTurkish) {
  // localedef compiles the tr_TR definition into a private folder, and LOCPATH points setlocale
  // there, so the system does not need the locale installed. The exit status goes into the failure
  // message when setlocale still refuses.
  auto const folder = hv::test::makeTempFolder("halvio-locale");
  pid_t const child = hv::test::spawnProgram(
      "/usr/bin/localedef", {"-i", "tr_TR", "-f", "UTF-8", (folder / "tr_TR.UTF-8").string()}, {});
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  setenv("LOCPATH", folder.c_str(), 1);
  char const* const set = std::setlocale(LC_ALL, "tr_TR.UTF-8");
  ASSERT_NE(set, nullptr) << "localedef status " << status;
  char printed[32];
  // The comma from snprintf proves the locale is really in force. Without this check, the size
  // rows below could pass under the C locale without testing anything.
  std::snprintf(printed, sizeof printed, "%.1f", 1024.0);
  EXPECT_STREQ(printed, "1024,0");  // the locale is in force
  EXPECT_EQ(nativeui::fileSizeText(1048575, false), u"1024.0 KB");
  EXPECT_EQ(nativeui::fileSizeText(5ull << 30, false), u"5120.0 MB");
  // Turkish case rules do not reach the filter either.
  EXPECT_FALSE(nativeui::nameMatches(u"ılık.txt", u"I"));
  // The C locale and the environment are restored so that later tests in this process format and
  // compare under the defaults.
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  std::filesystem::remove_all(folder);
}

// Rows for Size: an in-range count is read as is, and the largest unsigned value survives. A
// negative value gives 0, and 2048.9 is truncated to 2048. A double far above the range gives the
// maximum, while a string or a missing key gives 0.
TEST(EntrySize, ReadsWhatAnUnsignedCountCanHold) {
  EXPECT_EQ(nativeui::entrySize({{"Size", 12}}), 12u);
  EXPECT_EQ(nativeui::entrySize({{"Size", 18446744073709551615ull}}), UINT64_MAX);
  EXPECT_EQ(nativeui::entrySize({{"Size", -5}}), 0u);
  EXPECT_EQ(nativeui::entrySize({{"Size", 2048.9}}), 2048u);
  EXPECT_EQ(nativeui::entrySize({{"Size", 1e300}}), UINT64_MAX);
  EXPECT_EQ(nativeui::entrySize({{"Size", "12"}}), 0u);
  EXPECT_EQ(nativeui::entrySize(nlohmann::json::object()), 0u);
}

struct FilterCase {
  char16_t const* name;
  char16_t const* filter;
  bool shown;
};

class Filter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Filter, ComparesWithoutRegardToCaseAndWithoutLocaleRules) {
  EXPECT_EQ(nativeui::nameMatches(GetParam().name, GetParam().filter), GetParam().shown);
}

// The empty filter shows every name. ĞÜ matches ğü, so case folding reaches past ASCII. In the
// last row the filter spans a surrogate pair and still matches the b after it without regard to
// case.
INSTANTIATE_TEST_SUITE_P(Names, Filter,
                         ::testing::Values(FilterCase{u"rapor.txt", u"RAP", true}, FilterCase{u"rapor.txt", u"", true},
                                           FilterCase{u"rapor.txt", u"z", false},
                                           FilterCase{u"ağüstos.txt", u"ĞÜ", true},
                                           FilterCase{u"ılık.txt", u"I", false},
                                           FilterCase{u"Belgeler", u"GEL", true},
                                           FilterCase{u"a😀b", u"😀B", true}));

struct UpCase {
  char16_t const* from;
  char16_t const* to;
};

class Up : public ::testing::TestWithParam<UpCase> {};

TEST_P(Up, TakesTheParentOnBothSeparators) { EXPECT_EQ(nativeui::parentFolder(GetParam().from), GetParam().to); }

// Both separators work. A drive folder keeps its root backslash (D:\Users gives D:\), and D:\, D:,
// / and a lone relative name have no parent, so they give an empty string. A trailing separator is
// dropped before the parent is taken (/home/ana/ gives /home). A doubled backslash between a and b
// still gives a.
INSTANTIATE_TEST_SUITE_P(Folders, Up,
                         ::testing::Values(UpCase{u"D:\\Users\\ana", u"D:\\Users"}, UpCase{u"D:\\Users", u"D:\\"},
                                           UpCase{u"D:\\", u""}, UpCase{u"D:", u""}, UpCase{u"", u""},
                                           UpCase{u"Belgeler\\Notlar", u"Belgeler"}, UpCase{u"Belgeler", u""},
                                           UpCase{u"/home/ana", u"/home"}, UpCase{u"/home", u"/"}, UpCase{u"/", u""},
                                           UpCase{u"D:/Veri/x", u"D:/Veri"}, UpCase{u"/home/ana/", u"/home"},
                                           UpCase{u"a\\\\b", u"a"}));

// An empty folder yields the bare name. A folder ending in either separator is joined without
// adding another one.
TEST(RemotePath, JoinsWithABackslashUnlessTheFolderEndsInASeparator) {
  EXPECT_EQ(nativeui::remoteFilePath("D:\\Veri", "a.txt"), "D:\\Veri\\a.txt");
  EXPECT_EQ(nativeui::remoteFilePath("D:\\", "a.txt"), "D:\\a.txt");
  EXPECT_EQ(nativeui::remoteFilePath("", "a.txt"), "a.txt");
  EXPECT_EQ(nativeui::remoteFilePath("/srv/", "a.txt"), "/srv/a.txt");
}

// The byte 0xFF never occurs in UTF-8, so the name is refused with the localized message. Reaching
// ADD_FAILURE means the conversion accepted it.
TEST(UploadName, IsTheLastComponentAndMustBeUtf8) {
  EXPECT_EQ(nativeui::uploadName("/tmp/x/çay.txt"), "çay.txt");
  try {
    nativeui::uploadName(std::string("/tmp/x/bad\xff.txt"));
    ADD_FAILURE() << "a name that is not UTF-8 was taken";
  } catch (std::runtime_error const& e) {
    EXPECT_STREQ(e.what(), "Dosya adı geçersiz.");
  }
}

// The name is held as JSON so that rows can carry null, a number, or a string with an embedded
// NUL.
struct NameCase {
  nlohmann::json name;
  char const* local;  // nullptr: refused
};

class DownloadName : public ::testing::TestWithParam<NameCase> {};

// Whatever the remote computer names a file, the copy stays in the folder.
TEST_P(DownloadName, StaysInTheTargetFolder) {
  std::filesystem::path const folder = "/tmp/ziel";
  nlohmann::json entry = {{"Path", "x"}};
  // A null row leaves the Name key out entirely, which exercises the fallback name.
  if (!GetParam().name.is_null()) entry["Name"] = GetParam().name;
  if (GetParam().local) {
    std::filesystem::path const got = nativeui::downloadTarget(folder, entry);
    // Both the exact target and its parent are checked, so that no path component of the remote
    // name can survive.
    EXPECT_EQ(got, folder / GetParam().local);
    EXPECT_EQ(got.parent_path(), folder);
  } else {
    try {
      nativeui::downloadTarget(folder, entry);
      ADD_FAILURE() << "taken: " << GetParam().name.dump();
    } catch (std::runtime_error const& e) {
      EXPECT_STREQ(e.what(), "Dosya adı geçersiz.");
    }
  }
}

// Only the last component is kept under either separator, so a/../../x gives x and a drive path
// gives win.ini. A missing name gives "dosya". Names that are empty or that end in ".", "..", or a
// separator are refused, as are an embedded NUL and a non-string.
INSTANTIATE_TEST_SUITE_P(
    Names, DownloadName,
    ::testing::Values(NameCase{"a.txt", "a.txt"}, NameCase{"a/../../x", "x"}, NameCase{"..\\..\\y", "y"},
                      NameCase{"C:\\Windows\\win.ini", "win.ini"}, NameCase{nullptr, "dosya"}, NameCase{"..", nullptr},
                      NameCase{".", nullptr}, NameCase{"", nullptr}, NameCase{"a/", nullptr},
                      NameCase{"a/..", nullptr}, NameCase{std::string("a\0b", 3), nullptr}, NameCase{12, nullptr}));

// The markup is read beside the program: a copy of this test alone in a
// folder of its own has none.
TEST(Markup, MissingFailsTheOpening) {
  // Child branch: in the copied executable no markup sits beside the program. Files is built
  // without a session, and open must throw and leave no window behind.
  if (std::getenv("HALVIO_FILES_MARKUP_CHILD")) {
    nativeui::Files files(nullptr);
    try {
      files.open();
      FAIL() << "opened without markup";
    } catch (std::runtime_error const& e) {
      EXPECT_STREQ(e.what(), "Files.xaml pakette bulunamadı.");
    }
    EXPECT_FALSE(files.window);
    return;
  }
  // Parent branch: the running executable is copied alone into a fresh folder, given owner rwx,
  // and run with only this test selected. The child marker and Qt's offscreen platform are passed
  // in, and its output goes to out.txt.
  auto const folder = hv::test::makeTempFolder("halvio-no-markup");
  std::filesystem::copy_file("/proc/self/exe", folder / "file_names_test");
  std::filesystem::permissions(folder / "file_names_test", std::filesystem::perms::owner_all);
  pid_t const child = hv::test::spawnProgram(
      (folder / "file_names_test").string(), {"--gtest_filter=Markup.MissingFailsTheOpening"},
      {"HALVIO_FILES_MARKUP_CHILD=1", "QT_QPA_PLATFORM=offscreen"}, (folder / "out.txt").string());
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::ifstream out(folder / "out.txt");
  std::string const text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  // The child must exit with 0 and its summary must report exactly one passed test. Its whole
  // output is printed on failure.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
  std::filesystem::remove_all(folder);
}

}  // namespace
