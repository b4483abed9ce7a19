// The program's core binding and request path against the stub library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "shell/core_library.h"
#include "support/child_process.h"
#include "error_text.h"
#include "support/temp_folder.h"

namespace {

// Test hooks looked up by name in the loaded stub library. A name the library lacks gives a null
// pointer.
struct Stub {
  explicit Stub(CoreLibrary const& core)
      : setReply(reinterpret_cast<void (*)(const char*)>(dlsym(core.module, "stub_set_reply"))),
        lastFunction(reinterpret_cast<const char* (*)()>(dlsym(core.module, "stub_last_function"))),
        lastRequest(reinterpret_cast<const char16_t* (*)()>(dlsym(core.module, "stub_last_request"))),
        freeCount(reinterpret_cast<int (*)()>(dlsym(core.module, "stub_free_count"))) {}
  void (*setReply)(const char*);
  const char* (*lastFunction)();
  const char16_t* (*lastRequest)();
  int (*freeCount)();
};

class CallCoreTest : public ::testing::Test {
 protected:
  // Declared before stub, because stub's constructor reads core.module.
  CoreLibrary core{hv::test::binaryPath("halvio-stub-core.so")};
  Stub stub{core};
  // Passed by address to every callCore.
  int handle = 0;
};

TEST(CoreLibraryTest, MissingLibraryAndMissingFunction) {
  auto const folder = hv::test::makeTempFolder("halvio-binding");
  // The folder is empty, so the library path does not exist.
  EXPECT_EQ(errorOf([&] { CoreLibrary core(folder / "Halvio.Core.so"); }), "Halvio.Core.so yüklenemedi.");
  std::filesystem::remove_all(folder);
  // The first seven names resolve; the last one is missing.
  EXPECT_EQ(errorOf([] { CoreLibrary core(hv::test::binaryPath("halvio-stub-core-no-free.so")); }),
            "C++ çekirdek sürümü uyumsuz.");
}

// hostCommand wins over transfer. Transfer alone picks "transfer", and neither flag picks
// "request".
TEST_F(CallCoreTest, ChoosesTheExportByFlags) {
  struct Case {
    bool hostCommand, transfer;
    std::string function;
  };
  for (Case const& c : {Case{true, true, "host_command"}, Case{true, false, "host_command"},
                        Case{false, true, "transfer"}, Case{false, false, "request"}}) {
    // A valid reply, so each call completes and records its export.
    stub.setReply("{}");
    callCore(core, &handle, {{"Kind", "info"}}, c.hostCommand, c.transfer);
    EXPECT_EQ(stub.lastFunction(), c.function) << c.hostCommand << c.transfer;
  }
}

TEST_F(CallCoreTest, RepliesAndErrors) {
  stub.setReply("[]");
  EXPECT_EQ(callCore(core, &handle, {{"Kind", "x"}}, false, false), nlohmann::json::array());
  stub.setReply("{}");
  EXPECT_EQ(callCore(core, &handle, {{"Kind", "x"}}, false, false), nlohmann::json::object());
  stub.setReply(R"({"Error":"Paylaşım hazır değil."})");
  // A string Error becomes the thrown message. A null reply gives a fixed message, and a
  // non-string Error fails as a JSON type error.
  EXPECT_EQ(errorOf([&] { callCore(core, &handle, {{"Kind", "x"}}, true, false); }), "Paylaşım hazır değil.");
  stub.setReply(nullptr);
  EXPECT_EQ(errorOf([&] { callCore(core, &handle, {{"Kind", "x"}}, true, false); }), "Çekirdek yanıt vermedi.");
  stub.setReply(R"({"Error":5})");
  EXPECT_THROW(callCore(core, &handle, {{"Kind", "x"}}, true, false), nlohmann::json::type_error);
}

// Four replies were returned, unparsable ones included, and each is freed once. The null reply
// adds nothing, so the count stays 4.
TEST_F(CallCoreTest, EveryReplyIsFreedOnceAlsoWhenItIsNotJson) {
  int const before = stub.freeCount();
  stub.setReply("{\"a\":1}");
  callCore(core, &handle, {{"Kind", "x"}}, false, false);
  stub.setReply("not json");
  EXPECT_THROW(callCore(core, &handle, {{"Kind", "x"}}, false, false), nlohmann::json::parse_error);
  // A trailing comment is not accepted by the parser.
  stub.setReply("{\"a\":1} // comment");
  EXPECT_THROW(callCore(core, &handle, {{"Kind", "x"}}, false, false), nlohmann::json::parse_error);
  stub.setReply(R"({"Error":"x"})");
  EXPECT_THROW(callCore(core, &handle, {{"Kind", "x"}}, false, false), std::runtime_error);
  EXPECT_EQ(stub.freeCount() - before, 4);
  stub.setReply(nullptr);
  EXPECT_THROW(callCore(core, &handle, {{"Kind", "x"}}, false, false), std::runtime_error);
  EXPECT_EQ(stub.freeCount() - before, 4);
}

TEST_F(CallCoreTest, NonAsciiTextCrossesUnchanged) {
  stub.setReply(R"({"Folder":"ğüşı 😀"})");
  // nlohmann::json keeps object keys sorted, so Folder precedes Kind in the request the stub
  // records.
  auto const reply = callCore(core, &handle, {{"Folder", "ğüşı 😀"}, {"Kind", "start"}}, true, false);
  EXPECT_EQ(std::u16string(stub.lastRequest()), u"{\"Folder\":\"ğüşı 😀\",\"Kind\":\"start\"}");
  EXPECT_EQ(reply["Folder"], "ğüşı 😀");
}

TEST_F(CallCoreTest, RequestThatIsNotUtf8IsRefusedBeforeSending) {
  stub.setReply("{}");
  callCore(core, &handle, {{"Kind", "before"}}, false, false);
  // "\xC3\x28" is invalid UTF-8, so serialising throws. The stub's last request is still the
  // previous one, so nothing was sent.
  EXPECT_THROW(callCore(core, &handle, {{"Kind", std::string("\xC3\x28")}}, false, false), nlohmann::json::type_error);
  EXPECT_EQ(std::u16string(stub.lastRequest()), u"{\"Kind\":\"before\"}");
}

}  // namespace
