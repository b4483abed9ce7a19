// The host's file service on real folders: confinement to the share, listing,
// uploads into partial files, downloads, deletion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "base/utilities.h"
#include "platform/file_system.h"
#include "session/files.h"
#include "session/remote_files.h"
#include "support/cloud_server.h"
#include "support/file_size_limit.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using hv::test::FileSizeLimit;
using nlohmann::json;

// Two refusal texts compared against replies throughout: one for paths that leave the share, one
// for links and mount points.
const char* const kOutside = "Yol paylaşım alanı dışında.";
const char* const kLink = "Bağlantı/junction klasörlerine erişim kapalı.";

// Reads the whole file as raw bytes so binary content compares exactly.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Binary mode keeps the text byte for byte; the temporary stream flushes and closes at the end of
// the statement.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The names in a folder that start with the partial-file prefix.
std::vector<std::string> partials(const fs::path& folder) {
  std::vector<std::string> names;
  // rfind from position 0 only tests the prefix, so a partial file is found whatever follows the
  // prefix.
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind(".halv-", 0) == 0) names.push_back(entry.path().filename());
  return names;
}


// Fixture giving each test a fresh share beside look-alike folders and files outside it, so
// escapes can be checked against real files.
class FileService : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Known folders are read once per process, before any thread starts.
    // The host's log goes to a folder of the test's own.
    hv::test::isolateUserFolders();
    // HOME points at a private folder, so the known folders listed in full access come from files
    // this suite writes.
    home = hv::test::makeTempFolder("hv-files-home");
    setenv("HOME", home.c_str(), 1);
    // With XDG_CONFIG_HOME unset, the settings come from HOME/.config, where the file written
    // below points the desktop at HOME/Masa.
    unsetenv("XDG_CONFIG_HOME");
    fs::create_directories(home / ".config");
    fs::create_directories(home / "Masa");
    // Documents is not named in the settings file, yet the full-access listing still shows
    // HOME/Documents.
    fs::create_directories(home / "Documents");
    writeText(home / ".config" / "user-dirs.dirs", "# written by a test\nXDG_DESKTOP_DIR=\"$HOME/Masa\"\n");
  }
  static void TearDownTestSuite() { fs::remove_all(home); }

  void SetUp() override {
    // A new base folder for each test keeps one test's writes out of the next.
    base = hv::test::makeTempFolder("hv-files");
    share = base / "Halvio Paylaşım";
    fs::create_directories(share / "sub");
    fs::create_directories(base / "outside");
    // This folder differs from the share only in letter case; paths that reach it must still count
    // as outside.
    fs::create_directories(base / "halvio paylaşım");
    writeText(share / "file.txt", "hello");
    writeText(share / "sub" / "inner.txt", "inner");
    writeText(base / "outside" / "secret.txt", "secret");
    writeText(base / "halvio paylaşım" / "secret.txt", "sibling");
    // Both links point outside the share, one to a folder and one to a file. The service refuses
    // them, except in full access, where they are followed.
    fs::create_directory_symlink(base / "outside", share / "link-out");
    fs::create_symlink(base / "outside" / "secret.txt", share / "link-file");
  }
  void TearDown() override { fs::remove_all(base); }

  // The service takes its share as UTF-16 text, converted from the path's narrow string.
  std::u16string shareText() const { return hv::toWide(share.string()); }

  // The reply, or {"Error": text} for a failure.
  static json call(hv::Files& files, const json& message) {
    // Exceptions become an Error object, so refusals compare with json equality just like ordinary
    // replies.
    try {
      return files.handle(message);
    } catch (const std::exception& failure) {
      return {{"Error", failure.what()}};
    }
  }

  static json upload(hv::Files& files, const std::string& target, const std::string& bytes) {
    // Declares the total size up front; the service checks the blocks and put-end against it.
    json reply = call(files, {{"Kind", "put-start"}, {"Text", target}, {"Number", bytes.size()}});
    // Sends kFileBlock-sized slices and stops at the first error; empty content sends no block and
    // goes straight to put-end.
    for (std::size_t at = 0; !reply.contains("Error") && at < bytes.size(); at += hv::kFileBlock)
      reply = call(files, {{"Kind", "put-chunk"}, {"Data", hv::base64Encode(bytes.substr(at, hv::kFileBlock))}});
    // put-end is skipped after a failure, so the reply the test sees is the earlier error.
    return reply.contains("Error") ? reply : call(files, {{"Kind", "put-end"}});
  }

  // Static because it is set once for the whole suite, before any test runs.
  static inline fs::path home;
  fs::path base;
  fs::path share;
};

// One escape attempt: the request kind, the path text and the exact refusal expected.
struct Escape {
  const char* kind;
  std::string text;
  const char* error;
};

class Escapes : public FileService, public testing::WithParamInterface<Escape> {};

// Each escape gets a fresh service and must fail with its exact text.
TEST_P(Escapes, AreRefusedWithTheirText) {
  hv::Files files(shareText());
  const auto& escape = GetParam();
  // Number gives put-start a declared size; every kind receives the same message.
  const json message = {{"Kind", escape.kind}, {"Text", escape.text}, {"Number", 6}};
  EXPECT_EQ(call(files, message), json({{"Error", escape.error}})) << message;
  // Nothing outside the share was read, written or removed.
  EXPECT_EQ(readText(base / "outside" / "secret.txt"), "secret");
  EXPECT_EQ(readText(base / "halvio paylaşım" / "secret.txt"), "sibling");
  EXPECT_EQ(std::distance(fs::directory_iterator(base / "outside"), {}), 1);
  // A refused get-start must leave no download open.
  EXPECT_EQ(call(files, {{"Kind", "get-chunk"}}), json({{"Error", "Aktif indirme yok."}}));
}

// Slash and backslash forms, absolute, drive-relative, UNC and stream paths, embedded NUL bytes,
// links and invalid UTF-8 are tried against several request kinds. Each NUL case gives std::string
// an explicit length so the bytes after the NUL are kept: 8 + 1 + 16 = 25.
INSTANTIATE_TEST_SUITE_P(
    FileService, Escapes,
    testing::Values(Escape{"get-start", "../outside/secret.txt", kOutside},
                    Escape{"get-start", "..\\outside\\secret.txt", kOutside},
                    Escape{"list", "sub/../..", kOutside},
                    Escape{"delete", "sub\\..\\..\\outside\\secret.txt", kOutside},
                    Escape{"get-start", "/etc/passwd", kOutside},
                    Escape{"list", "\\etc", kOutside},
                    Escape{"list", "//server/share", kOutside},
                    Escape{"get-start", "C:\\Windows\\win.ini", kOutside},
                    Escape{"get-start", "C:secret.txt", kOutside},
                    Escape{"get-start", "file.txt:stream", kOutside},
                    // Another folder whose name differs only in case.
                    Escape{"get-start", "..\\halvio paylaşım\\secret.txt", kOutside},
                    Escape{"delete", "../halvio paylaşım/secret.txt", kOutside},
                    Escape{"put-start", std::string("file.txt\0/../../outside/x", 25), kOutside},
                    Escape{"get-start", std::string("sub\0", 4), kOutside},
                    Escape{"get-start", "link-out/secret.txt", kLink},
                    Escape{"list", "link-out", kLink},
                    Escape{"get-start", "link-file", kLink},
                    Escape{"delete", "link-file", kLink},
                    Escape{"put-start", "link-out/new.txt", kLink},
                    Escape{"get-start", "sub/\xff.txt", "UTF-8 metin geçersiz."}));

TEST_F(FileService, PathsThatStayInsideWork) {
  hv::Files files(shareText());
  // A path may pass through .. as long as it ends inside the share; 5 is the size of "hello".
  EXPECT_EQ(call(files, {{"Kind", "get-start"}, {"Text", "sub/../file.txt"}}), json({{"Number", 5}}));
  EXPECT_EQ(call(files, {{"Kind", "get-start"}, {"Text", "sub\\inner.txt"}}), json({{"Number", 5}}));
  // An empty path names the share itself.
  EXPECT_EQ(files.resolve(""), share);
  // Dot and dot-dot parts are resolved by text alone, even through x, which does not exist.
  EXPECT_EQ(files.resolve("sub\\.\\x\\..\\inner.txt"), share / "sub" / "inner.txt");
  // Links and other mounts inside the share are not listed there.
  const json listed = call(files, {{"Kind", "list"}});
  ASSERT_FALSE(listed.contains("Error")) << listed;
  // Directories come before files, and paths are joined with a backslash whatever the host system
  // is.
  EXPECT_EQ(listed["Entries"],
            json::parse(R"([{"Directory":true,"Name":"sub","Path":"sub","Size":0},
                            {"Directory":false,"Name":"file.txt","Path":"file.txt","Size":5}])"));
  EXPECT_EQ(call(files, {{"Kind", "list"}, {"Text", "sub"}})["Entries"],
            json::parse(R"([{"Directory":false,"Name":"inner.txt","Path":"sub\\inner.txt","Size":5}])"));
}

TEST_F(FileService, ShareThatIsALinkIsRefused) {
  // The share itself being a link is refused before anything under it is looked at.
  fs::create_directory_symlink(share, base / "linked share");
  hv::Files files(hv::toWide((base / "linked share").string()));
  EXPECT_EQ(call(files, {{"Kind", "list"}}), json({{"Error", kLink}}));
  // With an empty share, even a plain listing gets the outside refusal.
  hv::Files nothingShared(u"");
  EXPECT_EQ(call(nothingShared, {{"Kind", "list"}}), json({{"Error", kOutside}}));
}

TEST_F(FileService, MountPointsInsideTheShareAreRefused) {
  // The file system's root as the share: /proc is another mount below it.
  if (!hv::platform::isLinkOrMountPoint("/proc")) GTEST_SKIP() << "no /proc mount";
  // With / as the share, a path into /proc crosses a mount and gets the link refusal.
  hv::Files files(u"/");
  EXPECT_EQ(call(files, {{"Kind", "get-start"}, {"Text", "proc/version"}}), json({{"Error", kLink}}));
  const json listed = call(files, {{"Kind", "list"}});
  ASSERT_TRUE(listed.contains("Entries")) << listed;
  for (const auto& entry : listed["Entries"]) EXPECT_NE(entry["Name"], "proc");
}

TEST_F(FileService, ListingHoldsTheFirst3000EntriesSortedWithoutPartialFiles) {
  const fs::path many = share / "many";
  fs::create_directories(many / "Zeta");
  fs::create_directories(many / "alpha");
  // A fixed seed keeps the names the same from run to run.
  std::mt19937 random(5);
  for (int i = 0; i < 5000; ++i) {
    // Names mix digits with x and Y prefixes, so byte order, where upper case sorts before lower
    // case, decides the listing; sizes run from 0 to 49 bytes.
    std::string name = std::to_string(random() % 100000) + "-" + std::to_string(i);
    if (i % 3 == 0) name = "x" + name;
    if (i % 7 == 0) name = "Y" + name;
    writeText(many / name, std::string(i % 50, 'z'));
  }
  // Partial files must neither be listed nor count toward the 3000.
  for (int i = 0; i < 4; ++i) writeText(many / (".halv-" + std::to_string(i) + ".partial"), "p");
  // The entries the service takes are the first 3000 in the system's order.
  std::vector<std::tuple<bool, std::string, std::uintmax_t>> expected;
  for (const auto& entry : fs::directory_iterator(many)) {
    const std::string name = entry.path().filename();
    // Mirrors the service: skip partial files and stop taking entries once 3000 are held, then
    // sort what was taken.
    if (name.rfind(".halv-", 0) == 0 || expected.size() == 3000) continue;
    expected.emplace_back(!entry.is_directory(), name, entry.is_directory() ? 0 : entry.file_size());
  }
  // Tuples put directories first because their first field is false, then sort by name bytes, so
  // Zeta comes before alpha.
  std::sort(expected.begin(), expected.end());

  hv::Files files(shareText());
  const json listed = call(files, {{"Kind", "list"}, {"Text", "many"}});
  ASSERT_TRUE(listed.contains("Entries")) << listed.dump().substr(0, 200);
  const auto& entries = listed["Entries"];
  ASSERT_EQ(entries.size(), 3000u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [file, name, size] = expected[i];
    ASSERT_EQ(entries[i]["Name"], name) << i;
    EXPECT_EQ(entries[i]["Directory"], !file);
    EXPECT_EQ(entries[i]["Size"], size);
    EXPECT_EQ(entries[i]["Path"], "many\\" + name);
  }
}

TEST_F(FileService, FullAccessTakesAbsolutePathsAndListsTheComputer) {
  hv::Files files(shareText());
  files.fullAccess = true;
  // In full access a relative path is refused with its own message.
  EXPECT_EQ(call(files, {{"Kind", "list"}, {"Text", "sub"}}), json({{"Error", "Tam bir disk/klasör yolu belirtin."}}));
  // A file outside the share can be read here; 6 is the size of "secret".
  EXPECT_EQ(call(files, {{"Kind", "get-start"}, {"Text", (base / "outside" / "secret.txt").string()}}),
            json({{"Number", 6}}));
  // Links are followed and listed here.
  const json listed = call(files, {{"Kind", "list"}, {"Text", share.string()}});
  ASSERT_TRUE(listed.contains("Entries")) << listed;
  std::vector<std::string> names;
  for (const auto& entry : listed["Entries"]) names.push_back(entry["Name"]);
  // link-out is followed and sorts as a directory, and link-file sorts as a file.
  EXPECT_THAT(names, testing::ElementsAre("link-out", "sub", "file.txt", "link-file"));
  EXPECT_EQ(listed["Entries"][0]["Path"], (share / "link-out").string());
  // The way in: the known folders and the file system's root.
  EXPECT_EQ(call(files, {{"Kind", "list"}})["Entries"],
            json::array({{{"Directory", true}, {"Name", "/"}, {"Path", "/"}, {"Size", 0}},
                         {{"Directory", true}, {"Name", "Belgeler"}, {"Path", (home / "Documents").string()}, {"Size", 0}},
                         {{"Directory", true}, {"Name", "Masaüstü"}, {"Path", (home / "Masa").string()}, {"Size", 0}}}));
  // A link is never deleted, even in full access.
  EXPECT_EQ(call(files, {{"Kind", "delete"}, {"Text", (share / "link-file").string()}}),
            json({{"Error", "Yalnızca normal dosyalar silinebilir."}}));
}

TEST_F(FileService, UserDirectorySettingsAreRead) {
  const fs::path home = "/home/u";
  const std::string text = "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n  XDG_DOCUMENTS_DIR=\"/data/docs\"\n"
                           "#XDG_MUSIC_DIR=\"$HOME/x\"\nXDG_MUSIC_DIR=\"relative\"\n";
  // $HOME in a value is replaced by the given home.
  EXPECT_EQ(hv::platform::userDirFromSettings(text, "XDG_DESKTOP_DIR", home), fs::path("/home/u/Schreibtisch"));
  // Blanks before a key are allowed, and an absolute value is taken as written.
  EXPECT_EQ(hv::platform::userDirFromSettings(text, "XDG_DOCUMENTS_DIR", home), fs::path("/data/docs"));
  // The commented line is not taken, and the relative value gives nothing.
  EXPECT_EQ(hv::platform::userDirFromSettings(text, "XDG_MUSIC_DIR", home), std::nullopt);
  // A key absent from the text gives nothing.
  EXPECT_EQ(hv::platform::userDirFromSettings(text, "XDG_VIDEOS_DIR", home), std::nullopt);
}

TEST_F(FileService, UploadNeverReplacesAFile) {
  hv::Files files(shareText());
  // 500000 bytes take three blocks, the last one 500000 - 2 × 196608 = 106784 bytes.
  EXPECT_EQ(upload(files, "sub\\new.bin", std::string(500000, 'a')), json::object());
  EXPECT_EQ(readText(share / "sub" / "new.bin"), std::string(500000, 'a'));
  // An empty upload sends only put-start and put-end and still leaves a zero-length file.
  EXPECT_EQ(upload(files, "empty", ""), json::object());
  EXPECT_EQ(fs::file_size(share / "empty"), 0u);
  // An existing target is refused at once and left as it was.
  for (const char* existing : {"file.txt", "sub", "link-file", ""})
    EXPECT_EQ(upload(files, existing, "new"), json({{"Error", existing == std::string("link-file") ? kLink
                                                                 : "Aynı isimde dosya var; üzerine yazılmadı."}}))
        << existing;
  EXPECT_EQ(readText(share / "file.txt"), "hello");
  // A file that appears under the name during the upload is kept.
  EXPECT_EQ(call(files, {{"Kind", "put-start"}, {"Text", "late.txt"}, {"Number", 3}}), json::object());
  EXPECT_EQ(call(files, {{"Kind", "put-chunk"}, {"Data", hv::base64Encode(std::string("abc"))}}), json::object());
  writeText(share / "late.txt", "someone else's");
  EXPECT_EQ(call(files, {{"Kind", "put-end"}}), json({{"Error", "Dosya tamamlanamadı; hedef dosya değişmedi."}}));
  EXPECT_EQ(readText(share / "late.txt"), "someone else's");
  EXPECT_EQ(partials(share).size(), 1u);  // until the next reset
  // file-cancel removes the leftover partial file.
  EXPECT_EQ(call(files, {{"Kind", "file-cancel"}}), json::object());
  EXPECT_TRUE(partials(share).empty());
  EXPECT_TRUE(partials(share / "sub").empty());
  // A target inside a folder that does not exist fails at put-start.
  EXPECT_EQ(call(files, {{"Kind", "put-start"}, {"Text", "missing/x.txt"}, {"Number", 1}}),
            json({{"Error", "Hedef klasöre yazma izni yok."}}));
}

TEST_F(FileService, UploadChecksItsBlocksAndItsSize) {
  hv::Files files(shareText());
  // Sends put-start for big.bin with the given size; a null leaves the size out.
  const auto start = [&](const json& number) {
    json message = {{"Kind", "put-start"}, {"Text", "big.bin"}};
    if (!number.is_null()) message["Number"] = number;
    return call(files, message);
  };
  // The limit is inclusive: 21474836480 = 20 × 1024³ bytes is accepted and one byte more is
  // refused, as are a negative size and a missing one.
  EXPECT_EQ(start(21474836480ULL), json::object());
  EXPECT_EQ(start(21474836481ULL), json({{"Error", "Dosya sınırı 20 GB."}}));
  EXPECT_EQ(start(-1), json({{"Error", "Dosya sınırı 20 GB."}}));
  EXPECT_EQ(start(nullptr), json({{"Error", "Dosya sınırı 20 GB."}}));
  // After the refused starts no upload is open, so both the block and put-end fail.
  EXPECT_EQ(call(files, {{"Kind", "put-chunk"}, {"Data", "AAAA"}}), json({{"Error", "Aktif yükleme yok."}}));
  EXPECT_EQ(call(files, {{"Kind", "put-end"}}), json({{"Error", "Eksik dosya aktarımı."}}));

  // 196609 is one full kFileBlock of 196608 bytes plus one byte.
  EXPECT_EQ(start(196609), json::object());
  EXPECT_EQ(call(files, {{"Kind", "put-chunk"}, {"Data", 5}}), json({{"Error", "Aktif yükleme yok."}}));
  EXPECT_EQ(call(files, {{"Kind", "put-chunk"}, {"Data", "AB!="}}), json({{"Error", "Base64 kodu geçersiz."}}));
  // A block longer than kFileBlock is refused.
  EXPECT_EQ(call(files, {{"Kind", "put-chunk"}, {"Data", hv::base64Encode(std::string(196609, 'x'))}}),
            json({{"Error", "Geçersiz dosya bloğu."}}));
  // An empty block is accepted and adds nothing.
  EXPECT_EQ(call(files, {{"Kind", "put-chunk"}, {"Data", ""}}), json::object());
  EXPECT_EQ(call(files, {{"Kind", "put-chunk"}, {"Data", hv::base64Encode(std::string(196608, 'x'))}}),
            json::object());
  // put-end is refused as incomplete until all 196609 declared bytes have arrived.
  EXPECT_EQ(call(files, {{"Kind", "put-end"}}), json({{"Error", "Eksik dosya aktarımı."}}));
  // With 196608 bytes in, two more would exceed the declared size, so that block is refused; the
  // single byte after it completes the file.
  EXPECT_EQ(call(files, {{"Kind", "put-chunk"}, {"Data", hv::base64Encode(std::string(2, 'x'))}}),
            json({{"Error", "Geçersiz dosya bloğu."}}));
  EXPECT_EQ(call(files, {{"Kind", "put-chunk"}, {"Data", hv::base64Encode(std::string(1, 'y'))}}), json::object());
  EXPECT_EQ(call(files, {{"Kind", "put-end"}}), json::object());
  EXPECT_EQ(readText(share / "big.bin"), std::string(196608, 'x') + "y");
  // The finished upload is closed, so a second put-end finds nothing to end.
  EXPECT_EQ(call(files, {{"Kind", "put-end"}}), json({{"Error", "Eksik dosya aktarımı."}}));
  // An unknown kind gets its own message.
  EXPECT_EQ(call(files, {{"Kind", "nonsense"}}), json({{"Error", "Bilinmeyen dosya işlemi."}}));
}

TEST_F(FileService, FailedWriteDropsTheUpload) {
  // A file size limit makes the second block's write fail half-way.
  FileSizeLimit limit;
  // With a 300000-byte limit the first 196608-byte block fits, and the second, which would reach
  // 393216, is cut off part way.
  ASSERT_EQ(limit.apply(300000), 0);
  hv::Files files(shareText());
  const std::string block(hv::kFileBlock, 'q');
  EXPECT_EQ(call(files, {{"Kind", "put-start"}, {"Text", "limited.bin"}, {"Number", 3 * block.size()}}), json::object());
  EXPECT_EQ(call(files, {{"Kind", "put-chunk"}, {"Data", hv::base64Encode(block)}}), json::object());
  const json failed = call(files, {{"Kind", "put-chunk"}, {"Data", hv::base64Encode(block)}});
  limit.lift();
  EXPECT_EQ(failed, json({{"Error", "Dosya yazılamadı."}}));
  // No later block can finish a file with a hole in it.
  EXPECT_EQ(call(files, {{"Kind", "put-chunk"}, {"Data", hv::base64Encode(block)}}), json({{"Error", "Aktif yükleme yok."}}));
  // The failed upload's partial file is removed, and no target file appears.
  EXPECT_TRUE(partials(share).empty());
  EXPECT_FALSE(fs::exists(share / "limited.bin"));
}

TEST_F(FileService, BlocksWrittenBehindAnswerInOrderAndAFailureStopsTheRest) {
  // The session hands blocks over without waiting for each write; the
  // answers must still come in order, and a failed write must stop the file.
  FileSizeLimit limit;
  ASSERT_EQ(limit.apply(300000), 0);
  // The callbacks append under this mutex, and the test takes the same mutex before adding
  // put-end's reply.
  std::vector<json> answers;
  {
    hv::Files files(shareText());
    const std::string block(hv::kFileBlock, 'q');
    // Four blocks are declared, so the file is complete only after all four.
    ASSERT_EQ(call(files, {{"Kind", "put-start"}, {"Text", "limited.bin"}, {"Number", 4 * block.size()}}),
              json::object());
    std::mutex lock;
    for (int i = 0; i < 4; ++i)
      files.handleLater({{"Kind", "put-chunk"}, {"Data", hv::base64Encode(block)}},
                        [&](json reply, const char* failure) {
                          std::lock_guard guard(lock);
                          // A non-null failure text is stored as an Error object so it compares
                          // like call's failures.
                          answers.push_back(failure != nullptr ? json({{"Error", failure}}) : std::move(reply));
                        });
    // A message handled at once comes after every block handed over.
    const json ended = call(files, {{"Kind", "put-end"}});
    std::lock_guard guard(lock);
    answers.push_back(ended);
  }
  // The service's scope has closed before the limit is lifted and the answers are compared.
  limit.lift();
  // The first block succeeds and the second hits the 300000-byte limit. The third and fourth find
  // the upload gone, and put-end comes last, finding it incomplete.
  EXPECT_EQ(answers, (std::vector<json>{json::object(), {{"Error", "Dosya yazılamadı."}},
                                        {{"Error", "Aktif yükleme yok."}}, {{"Error", "Aktif yükleme yok."}},
                                        {{"Error", "Eksik dosya aktarımı."}}}));
  EXPECT_TRUE(partials(share).empty());
  EXPECT_FALSE(fs::exists(share / "limited.bin"));
}

TEST_F(FileService, DownloadEndsWithOneEmptyBlock) {
  std::string content(500000, '\0');
  std::mt19937 random(9);
  // Random bytes, zeros included, check that binary content survives the Base64 transfer.
  for (auto& c : content) c = static_cast<char>(random());
  writeText(share / "sub" / "data.bin", content);
  hv::Files files(shareText());
  EXPECT_EQ(call(files, {{"Kind", "get-start"}, {"Text", "sub/data.bin"}}), json({{"Number", 500000}}));
  std::string received;
  std::vector<std::size_t> blocks;
  for (;;) {
    const json reply = call(files, {{"Kind", "get-chunk"}});
    ASSERT_TRUE(reply.contains("Data")) << reply;
    const auto bytes = hv::base64Decode(reply["Data"].get<std::string>());
    blocks.push_back(bytes.size());
    if (bytes.empty()) break;
    received.append(bytes.begin(), bytes.end());
  }
  // 500000 = 196608 + 196608 + 106784, and one empty block marks the end.
  EXPECT_EQ(blocks, (std::vector<std::size_t>{196608, 196608, 106784, 0}));
  EXPECT_EQ(received, content);
  // After the empty block the download is closed.
  EXPECT_EQ(call(files, {{"Kind", "get-chunk"}}), json({{"Error", "Aktif indirme yok."}}));
  // A folder, a missing name and the share itself are all reported as not found.
  for (const char* notAFile : {"sub", "missing.txt", ""})
    EXPECT_EQ(call(files, {{"Kind", "get-start"}, {"Text", notAFile}}), json({{"Error", "Dosya bulunamadı."}}));
  ASSERT_EQ(mkfifo((share / "pipe").c_str(), 0600), 0);
  // A FIFO is not a regular file and gets the same refusal.
  EXPECT_EQ(call(files, {{"Kind", "get-start"}, {"Text", "pipe"}}), json({{"Error", "Dosya bulunamadı."}}));
}

TEST_F(FileService, DeleteRemovesOnlyRegularFiles) {
  hv::Files files(shareText());
  EXPECT_EQ(call(files, {{"Kind", "delete"}, {"Text", "sub\\inner.txt"}}), json::object());
  EXPECT_FALSE(fs::exists(share / "sub" / "inner.txt"));
  // The second delete of inner.txt finds the file gone and gets the same text as the folder and
  // the share.
  for (const char* refused : {"sub", "sub\\inner.txt", ""})
    EXPECT_EQ(call(files, {{"Kind", "delete"}, {"Text", refused}}), json({{"Error", "Yalnızca normal dosyalar silinebilir."}}));
  // The refused folder is still there.
  EXPECT_TRUE(fs::exists(share / "sub"));
}

// What the system refuses reaches the viewer as a Turkish sentence; the
// system's own words stay in the host's log.
TEST_F(FileService, ListingsTheSystemRefusesAreSaidInTurkishAndLoggedAsTheSystemSaidThem) {
  ASSERT_EQ(mkfifo((share / "pipe").c_str(), 0600), 0);
  // The host's log file, under the local app-data folder that the suite set up.
  const auto logFile = *hv::platform::localAppDataFolder() / "Halvio" / "Logs" / "native.log";
  struct Case {
    bool fullAccess;
    std::string text;
    const char* error;
    const char* logged;
  };
  // Each case pairs the user's message with the system's error text expected at the end of the
  // log; 300 characters is longer than the usual 255-byte name limit of Linux file systems.
  const std::vector<Case> cases = {
      {false, "missing", "Dosya veya klasör bulunamadı.", "No such file or directory"},
      {false, "sub\\missing\\deeper", "Dosya veya klasör bulunamadı.", "No such file or directory"},
      {false, "file.txt", "Bir klasör değil.", "Not a directory"},
      {false, "pipe", "Bir klasör değil.", "Not a directory"},
      {false, std::string(300, 'a'), "Dosya adı çok uzun.", "File name too long"},
      {true, (base / "missing").string(), "Dosya veya klasör bulunamadı.", "No such file or directory"},
      {true, (share / "file.txt").string(), "Bir klasör değil.", "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new service per case, so full access from one case does not carry over into the next.
    hv::Files files(shareText());
    files.fullAccess = c.fullAccess;
    EXPECT_EQ(call(files, {{"Kind", "list"}, {"Text", c.text}}), json({{"Error", c.error}}));
    // Only the end of the log is checked, so its last line must belong to this case.
    EXPECT_THAT(readText(logFile), testing::EndsWith(std::string("Klasör listeleme: ") + c.logged + "\n"));
  }
}

TEST_F(FileService, EndOfSessionDeletesTheUnfinishedUpload) {
  {
    hv::Files files(shareText());
    EXPECT_EQ(call(files, {{"Kind", "put-start"}, {"Text", "unfinished"}, {"Number", 10}}), json::object());
    // put-start creates the partial file at once, before any data arrives.
    EXPECT_EQ(partials(share).size(), 1u);
    // Partial files are never listed.
    EXPECT_EQ(call(files, {{"Kind", "list"}})["Entries"].size(), 2u);
  }
  // Destroying the service removes the partial file, and the target name never appears.
  EXPECT_TRUE(partials(share).empty());
  EXPECT_FALSE(fs::exists(share / "unfinished"));
}

TEST(RemoteNames, JoinAndLastElement) {
  // An empty base gives the name alone.
  EXPECT_EQ(hv::joinRemote("", "a.txt"), "a.txt");
  EXPECT_EQ(hv::joinRemote("C:\\stage", "a.txt"), "C:\\stage\\a.txt");
  // A base that already ends in a backslash does not get a second one.
  EXPECT_EQ(hv::joinRemote("C:\\", "a.txt"), "C:\\a.txt");
  // The result is whatever follows the last slash or backslash, so the .. parts before it do not
  // matter.
  EXPECT_EQ(hv::lastPathElement("..\\..\\.bashrc"), ".bashrc");
  EXPECT_EQ(hv::lastPathElement("/etc/passwd"), "passwd");
  EXPECT_EQ(hv::lastPathElement("plain"), "plain");
  // Empty text, dot, dot-dot, a path ending in .., a trailing separator and an embedded NUL leave
  // no usable name, and each one throws.
  for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string("a/.."),
                                 std::string("dir\\"), std::string("a\0b", 3)})
    EXPECT_THROW(hv::lastPathElement(bad), std::runtime_error) << bad;
}

}  // namespace
