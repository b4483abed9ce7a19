// The exported functions' answers to wrong handles and bad texts, through
// dlopen of the real library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/viewer_events.h"
#include "support/cloud_server.h"
#include "support/core_library.h"

namespace {

using hv::test::CoreLibrary;
using nlohmann::json;
using testing::StartsWith;

// Fixture that gives each test a fresh host handle opened through the loaded library, with that
// host's events collected in hostEvents, and closes the handle again afterwards.
class Boundary : public testing::Test {
 protected:
  static void SetUpTestSuite() { hv::test::isolateUserFolders(); }
  void SetUp() override {
    // The host reports through ViewerEvents::callback, with hostEvents as its context pointer; the
    // last argument is an empty UTF-16 text.
    host = core.host(&hv::test::ViewerEvents::callback, nullptr, &hostEvents, u"");
    // A fatal failure here skips the test body, but TearDown still runs and passes close a null
    // handle, which the test below shows is accepted.
    ASSERT_NE(host, nullptr);
  }
  void TearDown() override { core.close(host); }

  const CoreLibrary& core = CoreLibrary::load();
  hv::test::ViewerEvents hostEvents;
  void* host = nullptr;
};

struct TextCase {
  const char* name;
  bool useHost;  // false: a null handle
  // Pointer to a CoreLibrary member that holds an exported function taking a handle and a UTF-16
  // text and returning a UTF-16 text; the test applies it to core.
  char16_t* (*CoreLibrary::*function)(void*, const char16_t*);
  std::string text;
  // For example "[json.exception.parse_error*" accepts any message that begins with
  // "[json.exception.parse_error".
  std::string error;  // the whole "Error", or its start when it ends with "*"
};

class BoundaryText : public Boundary, public testing::WithParamInterface<TextCase> {};

TEST_P(BoundaryText, AnswersAnErrorObject) {
  const auto& c = GetParam();
  // If the answer is not JSON, parse throws and the test fails.
  const json reply = json::parse(core.call(core.*(c.function), c.useHost ? host : nullptr, c.text));
  // The reply must have exactly one member, so a reply carrying other fields beside "Error" fails
  // here.
  ASSERT_EQ(reply.size(), 1u) << reply;
  const std::string error = reply.at("Error");
  // A trailing "*" marks a prefix match: the star is dropped and the rest is compared with
  // StartsWith. This uses back(), so every case needs a non-empty error.
  if (c.error.back() == '*')
    EXPECT_THAT(error, StartsWith(c.error.substr(0, c.error.size() - 1)));
  else
    EXPECT_EQ(error, c.error);
}

// Each case's name becomes the test name's suffix, e.g.
// Exports/BoundaryText.AnswersAnErrorObject/CommandOnNull.
INSTANTIATE_TEST_SUITE_P(
    Exports, BoundaryText,
    testing::Values(
        TextCase{"CommandOnNull", false, &CoreLibrary::hostCommand, "{}", "Paylaşım hazır değil."},
        TextCase{"CommandNotJson", true, &CoreLibrary::hostCommand, "{nope", "[json.exception.parse_error*"},
        TextCase{"CommandNotAnObject", true, &CoreLibrary::hostCommand, "[1]", "[json.exception.type_error*"},
        TextCase{"CommandKindNotAString", true, &CoreLibrary::hostCommand, R"({"Kind":5})",
                 "[json.exception.type_error*"},
        TextCase{"RequestOnNull", false, &CoreLibrary::request, R"({"Kind":"input"})", "Oturum kapalı."},
        TextCase{"RequestOnHost", true, &CoreLibrary::request, R"({"Kind":"input"})", "Oturum kapalı."},
        TextCase{"TransferOnNull", false, &CoreLibrary::transfer, R"({"Kind":"cancel"})", "Oturum kapalı."},
        TextCase{"TransferOnHost", true, &CoreLibrary::transfer, R"({"Kind":"upload"})", "Oturum kapalı."}),
    [](const auto& info) { return info.param.name; });

TEST_F(Boundary, FrameAndFreeOnHandlesWithoutAPicture) {
  // Both start at -7 so the checks below can tell whether frame wrote to them.
  int32_t width = -7, height = -7;
  uint8_t buffer[4];
  EXPECT_EQ(core.frame(nullptr, buffer, sizeof buffer, &width, &height), 0);
  EXPECT_EQ(width, -7);  // untouched
  // A live host with no picture also returns 0, but it sets both sizes to 0, even with a null
  // buffer of length 0.
  EXPECT_EQ(core.frame(host, nullptr, 0, &width, &height), 0);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  // Both calls must accept a null handle; reaching the end of the test is the check.
  core.free(nullptr);
  core.close(nullptr);
}

TEST_F(Boundary, UnicodeTravelsBothWays) {
  const json reply = json::parse(core.call(core.hostCommand, host, R"({"Kind":"info","Address":"ğüşıöç İı 😀"})"));
  EXPECT_EQ(reply["Invitation"]["Host"], "ğüşıöç İı 😀");
}

struct ConnectCase {
  const char* name;
  std::string target;
  std::string error;
};

class BoundaryConnect : public Boundary, public testing::WithParamInterface<ConnectCase> {};

TEST_P(BoundaryConnect, FailsWithOneErrorEventAndNoHandle) {
  hv::test::ViewerEvents events;
  EXPECT_EQ(core.connect(hv::test::utf16(GetParam().target).c_str(), &hv::test::ViewerEvents::callback, &events),
            nullptr);
  // A zero wait means the error event must already be queued by the time connect returns.
  const auto error = events.next("error", std::chrono::milliseconds(0));
  ASSERT_TRUE(error);
  EXPECT_THAT((*error)["Text"].get<std::string>(), StartsWith(GetParam().error));
  // Exactly one error event must be sent for the whole failure.
  EXPECT_EQ(events.count("error"), 1u);
  // Without a callback the failure is silent, and still no handle.
  EXPECT_EQ(core.connect(hv::test::utf16(GetParam().target).c_str(), nullptr, nullptr), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, BoundaryConnect,
    testing::Values(ConnectCase{"FiveDigits", "12345", "9 haneli cihaz kimliği girin."},
                    ConnectCase{"SixDigitsWithABlank", "123 456", "9 haneli cihaz kimliği girin."},
                    ConnectCase{"NotACode", "bunu kim yazdı?", "Base64 kodu geçersiz."},
                    ConnectCase{"EmptyTarget", "", "[json.exception.parse_error"},
                    ConnectCase{"JsonWithoutDeviceId", R"({"ExpectedOwner":"x"})", "[json.exception.out_of_range"},
                    ConnectCase{"TooLong", std::string(9000, 'A'), "Bağlantı kodu çok uzun."},
                    // {"Version":2,"Host":"h<0xFF>"}: the parser's text quotes the byte.
                    ConnectCase{"CodeNotUtf8", "eyJWZXJzaW9uIjoyLCJIb3N0IjoiaP8ifQ==", "[json.exception.parse_error"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
