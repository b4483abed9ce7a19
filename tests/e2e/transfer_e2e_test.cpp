// Files between a host process sharing a folder and a viewer in this process
// through the real library, over 127.0.0.1: uploads, downloads, cancelling,
// listings, and a host that dies during an upload.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include "e2e/viewer_events.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/core_library.h"
#include "support/file_size_limit.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using hv::test::ChildProcess;
using hv::test::CoreLibrary;
using hv::test::ViewerEvents;
using nlohmann::json;
using testing::HasSubstr;
using namespace std::chrono_literals;

constexpr int kView = 1, kFiles = 4, kFullFiles = 8;

std::string randomBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::mt19937_64 random(seed);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t value = random();
    std::memcpy(&bytes[i], &value, 8);
  }
  return bytes;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

bool hasPartialFiles(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind(".halv-", 0) == 0) return true;
  return false;
}

class Transfers : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    hv::test::isolateUserFolders();
    // Before the library starts a thread: its clipboard is that of DISPLAY.
    ::unsetenv("DISPLAY");
  }

  void SetUp() override {
    base = hv::test::makeTempFolder("hv-transfers");
    share = base / "Halvio Paylaşım";
    local = base / "local";
    fs::create_directories(share / "sub");
    fs::create_directories(local);
  }

  void TearDown() override {
    if (connection != nullptr) core.close(connection);
    host.reset();
    fs::remove_all(base);
  }

  void open(int grant) {
    host = std::make_unique<ChildProcess>("halvio-test-host",
                                          std::vector<std::string>{std::to_string(grant), "--share", share.string()});
    const std::string code = host->expect("READY ");
    connection = core.connect(hv::test::utf16(code).c_str(), &ViewerEvents::callback, &events);
    ASSERT_NE(connection, nullptr);
  }

  json transfer(const json& body) { return json::parse(core.call(core.transfer, connection, body.dump())); }
  json request(const json& body) { return json::parse(core.call(core.request, connection, body.dump())); }

  // The progress events that arrived since the last call, as (done, total).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress() {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> list;
    while (const auto event = events.next("progress", 0ms)) list.emplace_back((*event)["Done"], (*event)["Total"]);
    return list;
  }

  // Starts a transfer on another thread and cancels it once its first block
  // has gone through; the transfer's reply.
  json cancelAfterFirstBlock(const json& body) {
    progress();  // only this transfer's events count
    auto running = std::async(std::launch::async, [&] { return transfer(body); });
    for (;;) {
      const auto event = events.next("progress", 20s);
      if (!event) return {{"Error", "no progress"}};
      if ((*event)["Done"] > 0) break;
    }
    EXPECT_EQ(transfer({{"Kind", "cancel"}}), json::object());
    return running.get();
  }

  const CoreLibrary& core = CoreLibrary::load();
  fs::path base, share, local;
  std::unique_ptr<ChildProcess> host;
  ViewerEvents events;
  void* connection = nullptr;
};

TEST_F(Transfers, UploadReportsEveryBlockAndNeverReplacesAFile) {
  open(kView | kFiles);
  const std::string content = randomBytes(500000, 1);
  writeFile(local / "a.bin", content);
  const json upload = {{"Kind", "upload"}, {"Local", (local / "a.bin").string()}, {"Remote", "sub\\a.bin"}};
  EXPECT_EQ(transfer(upload), json::object());
  using Steps = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(progress(), (Steps{{0, 500000}, {196608, 500000}, {393216, 500000}, {500000, 500000}}));
  EXPECT_EQ(readFile(share / "sub" / "a.bin"), content);

  // The same name again is refused and the file there stays as it was.
  writeFile(local / "a.bin", "other");
  EXPECT_EQ(transfer(upload), json({{"Error", "Aynı isimde dosya var; üzerine yazılmadı."}}));
  EXPECT_EQ(readFile(share / "sub" / "a.bin"), content);
  EXPECT_FALSE(hasPartialFiles(share / "sub"));

  writeFile(local / "empty", "");
  EXPECT_EQ(transfer({{"Kind", "upload"}, {"Local", (local / "empty").string()}, {"Remote", "empty"}}), json::object());
  EXPECT_EQ(progress(), (Steps{{0, 0}}));
  EXPECT_EQ(fs::file_size(share / "empty"), 0u);

  EXPECT_EQ(transfer({{"Kind", "upload"}, {"Local", local.string()}, {"Remote", "folder"}}),
            json({{"Error", "Yalnızca dosyalar aktarılabilir."}}));
  EXPECT_THAT(transfer({{"Kind", "upload"}, {"Local", (local / "a.bin").string()}})["Error"].get<std::string>(),
              HasSubstr("Remote"));
  EXPECT_EQ(transfer({{"Kind", "upload"}, {"Local", (local / "a.bin").string() + std::string("\0x", 2)}, {"Remote", "z"}}),
            json({{"Error", "Dosya adı geçersiz."}}));
  // This viewer has no display, so no clipboard files: nothing reaches the host.
  EXPECT_EQ(transfer({{"Kind", "clipboard-paste"}}), json({{"Empty", true}}));
  EXPECT_EQ(progress(), Steps{});
}

TEST_F(Transfers, DownloadGivesBackTheSameBytes) {
  open(kView | kFiles);
  const std::string content = randomBytes(20 << 20, 2);
  writeFile(local / "big.bin", content);
  EXPECT_EQ(transfer({{"Kind", "upload"}, {"Local", (local / "big.bin").string()}, {"Remote", "big.bin"}}),
            json::object());
  progress();
  EXPECT_EQ(transfer({{"Kind", "download"}, {"Remote", "big.bin"}, {"Local", (local / "back.bin").string()}}),
            json::object());
  EXPECT_TRUE(readFile(local / "back.bin") == content);
  const auto steps = progress();
  ASSERT_EQ(steps.size(), 1u + (content.size() + 196607) / 196608);
  EXPECT_EQ(steps.front(), std::make_pair(std::uint64_t(0), std::uint64_t(content.size())));
  EXPECT_EQ(steps.back(), std::make_pair(std::uint64_t(content.size()), std::uint64_t(content.size())));

  EXPECT_EQ(transfer({{"Kind", "download"}, {"Remote", "big.bin"}, {"Local", (local / "back.bin").string()}}),
            json({{"Error", "Aynı isimde yerel dosya var; üzerine yazılmadı."}}));
  EXPECT_EQ(transfer({{"Kind", "download"}, {"Remote", "missing"}, {"Local", (local / "missing").string()}}),
            json({{"Error", "Dosya bulunamadı."}}));
  EXPECT_EQ(transfer({{"Kind", "download"}, {"Remote", "big.bin"}, {"Local", (local / "no" / "x").string()}}),
            json({{"Error", "Yerel klasöre yazılamadı."}}));
  EXPECT_FALSE(hasPartialFiles(local));
  EXPECT_FALSE(fs::exists(local / "missing"));
}

TEST_F(Transfers, LocalWriteFailureEndsTheDownloadWithoutAFile) {
  open(kView | kFiles);
  const std::string content = randomBytes(1 << 20, 6);
  writeFile(share / "remote.bin", content);
  const json download = {{"Kind", "download"}, {"Remote", "remote.bin"}, {"Local", (local / "copy.bin").string()}};
  {
    // The blocks are written behind the transfer's thread: the second one
    // fails half-way, and the transfer still reports it.
    hv::test::FileSizeLimit limit;
    ASSERT_EQ(limit.apply(300000), 0);
    EXPECT_EQ(transfer(download), json({{"Error", "Yerel disk yazma hatası."}}));
  }
  EXPECT_FALSE(fs::exists(local / "copy.bin"));
  EXPECT_FALSE(hasPartialFiles(local));
  // The connection goes on, and the host starts the file afresh.
  EXPECT_EQ(transfer(download), json::object());
  EXPECT_TRUE(readFile(local / "copy.bin") == content);
}

TEST_F(Transfers, CancelLeavesNoFileUnderTheFinalName) {
  open(kView | kFiles);
  // A cancel while nothing runs does not stop the next transfer.
  EXPECT_EQ(transfer({{"Kind", "cancel"}}), json::object());
  writeFile(local / "small", "small");
  EXPECT_EQ(transfer({{"Kind", "upload"}, {"Local", (local / "small").string()}, {"Remote", "small"}}), json::object());
  progress();

  writeFile(local / "large.bin", randomBytes(128 << 20, 3));
  EXPECT_EQ(cancelAfterFirstBlock({{"Kind", "upload"}, {"Local", (local / "large.bin").string()}, {"Remote", "large.bin"}}),
            json({{"Error", "Aktarım iptal edildi."}}));
  EXPECT_FALSE(fs::exists(share / "large.bin"));
  EXPECT_FALSE(hasPartialFiles(share));  // the host dropped it at the cancel

  writeFile(share / "remote.bin", randomBytes(128 << 20, 4));
  EXPECT_EQ(cancelAfterFirstBlock({{"Kind", "download"}, {"Remote", "remote.bin"}, {"Local", (local / "copy.bin").string()}}),
            json({{"Error", "Aktarım iptal edildi."}}));
  EXPECT_FALSE(fs::exists(local / "copy.bin"));
  EXPECT_FALSE(hasPartialFiles(local));
  // The connection goes on.
  EXPECT_EQ(request({{"Kind", "list"}})["Entries"].size(), 3u);  // sub, small, remote.bin
}

TEST_F(Transfers, HostKilledDuringAnUploadLeavesNoFileUnderTheFinalName) {
  open(kView | kFiles);
  writeFile(local / "large.bin", randomBytes(128 << 20, 5));
  auto running = std::async(std::launch::async, [&] {
    return transfer({{"Kind", "upload"}, {"Local", (local / "large.bin").string()}, {"Remote", "large.bin"}});
  });
  for (;;) {
    const auto event = events.next("progress", 20s);
    ASSERT_TRUE(event);
    if ((*event)["Done"] > 0) break;
  }
  host->kill(SIGKILL);
  host->wait();
  const json reply = running.get();
  EXPECT_TRUE(reply.contains("Error")) << reply;
  EXPECT_FALSE(fs::exists(share / "large.bin"));
}

TEST_F(Transfers, ListingAndRightsThroughTheConnection) {
  fs::create_directories(share / "many" / "folder");
  for (int i = 0; i < 5000; ++i) writeFile(share / "many" / ("f" + std::to_string(i * 7919 % 5000)), "x");
  writeFile(share / "many" / ".halv-0.partial", "");
  std::vector<std::pair<bool, std::string>> expected;
  for (const auto& entry : fs::directory_iterator(share / "many")) {
    const std::string name = entry.path().filename();
    if (name.rfind(".halv-", 0) != 0 && expected.size() < 3000) expected.emplace_back(!entry.is_directory(), name);
  }
  std::sort(expected.begin(), expected.end());
  open(kView | kFiles);
  const json listed = request({{"Kind", "list"}, {"Text", "many"}});
  ASSERT_EQ(listed["Entries"].size(), 3000u);
  for (std::size_t i = 0; i < 3000; ++i) ASSERT_EQ(listed["Entries"][i]["Name"], expected[i].second) << i;
  EXPECT_EQ(request({{"Kind", "list"}, {"Text", "..\\"}})["Error"], "Yol paylaşım alanı dışında.");
  // What the system refuses is said in Turkish, not in the system's words.
  EXPECT_EQ(request({{"Kind", "list"}, {"Text", "missing"}})["Error"], "Dosya veya klasör bulunamadı.");
  EXPECT_EQ(request({{"Kind", "list"}, {"Text", "many\\f2"}})["Error"], "Bir klasör değil.");
  EXPECT_EQ(request({{"Kind", "list"}, {"Text", std::string(300, 'n')}})["Error"], "Dosya adı çok uzun.");
  EXPECT_EQ(request({{"Kind", "get-start"}, {"Text", (share / "sub").string()}})["Error"], "Yol paylaşım alanı dışında.");
  EXPECT_EQ(request({{"Kind", "delete"}, {"Text", "many\\f1"}}).size(), 1u);  // only "Reply"
  EXPECT_FALSE(fs::exists(share / "many" / "f1"));
  EXPECT_EQ(request({{"Kind", "rename"}})["Error"], "Bilinmeyen dosya işlemi.");
}

// Listings hide every name of the partial files' pattern, so an upload of
// such a name would leave a file nobody sees and nothing removes: the host
// refuses it, in the shared folder and with full file access alike.
TEST_F(Transfers, UploadsNamedLikePartialFilesAreRefused) {
  writeFile(local / "a", "a");
  for (const int grant : {kView | kFiles, kView | kFiles | kFullFiles}) {
    SCOPED_TRACE(grant);
    open(grant);
    const bool full = grant & kFullFiles;
    for (const auto& [inShare, name] : {std::pair{"", ".halv-0000.partial"}, {"", ".halv-"}, {"sub", ".halv-x.txt"}}) {
      const std::string remote =
          full ? (share / inShare / name).string() : (*inShare ? std::string(inShare) + "\\" : "") + name;
      EXPECT_EQ(transfer({{"Kind", "upload"}, {"Local", (local / "a").string()}, {"Remote", remote}}),
                json({{"Error", "Dosya adı geçersiz."}}))
          << remote;
    }
    EXPECT_TRUE(fs::is_empty(share / "sub"));
    EXPECT_FALSE(hasPartialFiles(share));
    core.close(connection);
    connection = nullptr;
  }
  // The pattern only counts at a name's start.
  open(kView | kFiles);
  for (const std::string name : {"x.halv-1", ".halv"}) {
    EXPECT_EQ(transfer({{"Kind", "upload"}, {"Local", (local / "a").string()}, {"Remote", name}}), json::object());
    EXPECT_EQ(readFile(share / name), "a");
  }
}

// A request field of the wrong type is refused with a Turkish text, the
// request's own where it has one, never with the JSON library's English
// words; the session goes on.
TEST_F(Transfers, FieldsOfTheWrongTypeAreRefusedInTurkish) {
  open(kView | kFiles);
  struct Case {
    std::string request;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"Kind":"list","Text":5})", "“Text” bir metin olmalı."},
      {R"({"Kind":"get-start","Text":5})", "“Text” bir metin olmalı."},
      {R"({"Kind":"delete","Text":["a"]})", "“Text” bir metin olmalı."},
      {R"({"Kind":"put-start","Text":{},"Number":1})", "“Text” bir metin olmalı."},
      {R"({"Kind":"put-start","Text":"a","Number":"1"})", "“Number” bir sayı olmalı."},
      {R"({"Kind":"media-invite","Room":5})", "Görüşme kodu geçersiz."},
      {R"({"Kind":5})", "“Kind” bir metin olmalı."},
      {R"({"Kind":"audio-options","Microphone":"evet"})", "“Microphone” true veya false olmalı."},
      {R"([{"Kind":"list"}])", "İstek bir JSON nesnesi olmalı."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json::parse(core.call(core.request, connection, c.request)), json({{"Error", c.error}})) << c.request;
  EXPECT_EQ(request({{"Kind", "ping"}}).size(), 1u);  // only "Reply": the session goes on
}

TEST_F(Transfers, RightsDecideWhatTheViewerMayReach) {
  writeFile(share / "here.txt", "here");
  open(kView);
  EXPECT_EQ(request({{"Kind", "list"}})["Error"], "Dosya erişimi için izin verilmedi.");
  writeFile(local / "a", "a");
  EXPECT_EQ(transfer({{"Kind", "upload"}, {"Local", (local / "a").string()}, {"Remote", "a"}}),
            json({{"Error", "Dosya erişimi için izin verilmedi."}}));
  core.close(connection);
  connection = nullptr;

  // Full file access takes absolute paths anywhere on the computer.
  open(kView | kFiles | kFullFiles);
  EXPECT_EQ(transfer({{"Kind", "download"}, {"Remote", (share / "here.txt").string()}, {"Local", (local / "b").string()}}),
            json::object());
  EXPECT_EQ(readFile(local / "b"), "here");
  EXPECT_EQ(request({{"Kind", "list"}, {"Text", "sub"}})["Error"], "Tam bir disk/klasör yolu belirtin.");
}

}  // namespace
