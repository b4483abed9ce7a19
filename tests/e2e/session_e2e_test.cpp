// A host process with the real host on a synthetic desktop, and a viewer in
// this process through dlopen of the real library, over 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "e2e/viewer_events.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/core_library.h"
#include "support/loopback.h"
#include "support/synthetic_desktop.h"

namespace {

using hv::test::ChildProcess;
using hv::test::CoreLibrary;
using hv::test::ViewerEvents;
using nlohmann::json;
using namespace std::chrono_literals;

class Session : public testing::Test {
 protected:
  static void SetUpTestSuite() { hv::test::isolateUserFolders(); }
  const CoreLibrary& core = CoreLibrary::load();

  json request(void* handle, const json& body) { return json::parse(core.call(core.request, handle, body.dump())); }

  std::string hostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
  }

  // The picture the viewer holds, compared with the synthetic desktop's.
  void expectPictureMatches(void* connection, const hv::test::SyntheticDesktop& expected) {
    int32_t width = -1, height = -1;
    const int32_t size = core.frame(connection, nullptr, 0, &width, &height);
    ASSERT_EQ(width, 1920);
    ASSERT_EQ(height, 1080);
    ASSERT_EQ(size, 1920 * 1080 * 4);
    std::vector<uint8_t> pixels(std::size_t(size) - 1);
    EXPECT_EQ(core.frame(connection, pixels.data(), pixels.size(), &width, &height), -1);
    pixels.resize(std::size_t(size));
    ASSERT_EQ(core.frame(connection, pixels.data(), pixels.size(), &width, &height), size);
    int wrong = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = &pixels[(std::size_t(y) * width + x) * 4];
        const uint32_t want = expected.pixel(x, y);
        if (p[0] != (want & 0xFF) || p[1] != ((want >> 8) & 0xFF) || p[2] != ((want >> 16) & 0xFF) || p[3] != 255)
          ++wrong;
      }
    EXPECT_EQ(wrong, 0);
  }
};

TEST_F(Session, ViewerConnectsByCodeAndGetsTheHostsPictureAndControl) {
  ChildProcess host("halvio-test-host", {"3"});
  const std::string code = host.expect("READY ");
  ViewerEvents events;
  void* connection = core.connect(hv::test::utf16(code).c_str(), &ViewerEvents::callback, &events);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(host.expect("APPROVAL "), "TCP bağlantısı");

  const auto welcome = events.next("welcome", 0ms);
  ASSERT_TRUE(welcome);
  EXPECT_EQ((*welcome)["Flag"], true);
  EXPECT_EQ((*welcome)["Number"], 0);
  EXPECT_EQ((*welcome)["X"], 1);
  EXPECT_EQ((*welcome)["Text"], hostName());
  EXPECT_EQ((*welcome)["Monitor"], "SYN-1");
  EXPECT_EQ((*welcome)["Monitors"],
            json::parse(R"([{"Height":1080,"Id":"SYN-1","Number":1,"Primary":true,"Width":1920}])"));
  EXPECT_EQ((*welcome)["Reply"].get<std::string>().size(), 32u);
  EXPECT_TRUE(events.next("status", 0ms));  // progress lines came before the welcome
  EXPECT_EQ(core.call(core.hostCommand, connection, "{}"), R"({"Error":"Paylaşım hazır değil."})");
  EXPECT_EQ(request(connection, {{"Kind", "audio-options"}}), json({{"ok", true}}));

  hv::test::SyntheticDesktop expected(1920, 1080);
  const auto frame = events.next("frame");
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["Monitor"], "SYN-1");
  expectPictureMatches(connection, expected);

  // One changed tile reaches the viewer as the next frame.
  host.writeLine("change 1");
  host.expect("CHANGED");
  expected.changeTiles(1);
  ASSERT_TRUE(events.next("frame"));
  expectPictureMatches(connection, expected);

  // A click in the middle of the picture, at the position the host computes.
  EXPECT_EQ(request(connection, {{"Kind", "input"}, {"Text", "button"}, {"Number", 1}, {"Flag", true},
                                 {"X", 32768}, {"Y", 32768}, {"Monitor", "SYN-1"}}),
            json::object());
  EXPECT_FALSE(request(connection, {{"Kind", "ping"}}).contains("Error"));  // the input was handled before this
  host.writeLine("input");
  const auto input = json::parse(host.expect("INPUT "));
  ASSERT_EQ(input.size(), 1u);
  EXPECT_EQ(input[0], json::parse(R"({"Data":0,"Dx":32750,"Dy":32737,"Flags":49155,"Type":"mouse"})"));

  // The host's approval renewed the PIN: the old code admits nobody.
  core.close(connection);
  EXPECT_EQ(events.count("closed"), 0u);  // no event once the close began
  const auto started = std::chrono::steady_clock::now();
  ViewerEvents late;
  EXPECT_EQ(core.connect(hv::test::utf16(code).c_str(), &ViewerEvents::callback, &late), nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  const auto error = late.next("error", 0ms);
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["Text"], "PIN yanlış veya kod yenilenmiş.");
}

// A further viewer that reaches the host over TCP while a session runs is
// told at once that the host is busy, with the code the host shows as with
// an old one, and the session goes on; the code it came with still admits
// once the session has ended.
TEST_F(Session, AFurtherViewerIsToldAtOnceThatTheHostIsBusy) {
  ChildProcess host("halvio-test-host", {"1"});
  ViewerEvents firstEvents;
  const std::string used = host.expect("READY ");
  void* first = core.connect(hv::test::utf16(used).c_str(), &ViewerEvents::callback, &firstEvents);
  ASSERT_NE(first, nullptr);
  host.writeLine("code");
  const std::string renewed = host.expect("CODE ");
  ASSERT_TRUE(firstEvents.next("frame"));
  for (const std::string& code : {renewed, used}) {
    ViewerEvents secondEvents;
    EXPECT_EQ(core.connect(hv::test::utf16(code).c_str(), &ViewerEvents::callback, &secondEvents), nullptr);
    const auto error = secondEvents.next("error", 0ms);
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["Text"], "Bu bilgisayar şu anda başka bir bağlantıyla meşgul.");
  }
  // The first session still streams and answers.
  host.writeLine("change 1");
  host.expect("CHANGED");
  EXPECT_TRUE(firstEvents.next("frame"));
  EXPECT_EQ(request(first, {{"Kind", "audio-options"}}), json({{"ok", true}}));
  EXPECT_EQ(firstEvents.count("closed"), 0u);
  core.close(first);
  for (int i = 0; i < 500; ++i) {
    host.writeLine(R"(command {"Kind":"info"})");
    if (json::parse(host.expect("REPLY "))["SessionActive"] == false) break;
    std::this_thread::sleep_for(10ms);
  }
  ViewerEvents laterEvents;
  void* later = core.connect(hv::test::utf16(renewed).c_str(), &ViewerEvents::callback, &laterEvents);
  ASSERT_NE(later, nullptr);
  EXPECT_TRUE(laterEvents.next("frame"));
  core.close(later);
}

TEST_F(Session, KilledViewerFreesTheSessionSlot) {
  ChildProcess host("halvio-test-host", {"1"});
  {
    ChildProcess viewer("halvio-test-viewer", {host.expect("READY ")});
    EXPECT_EQ(viewer.readLine(30s), "WELCOME");
    viewer.kill(SIGKILL);
    viewer.wait();
  }
  // Until the host has seen the connection end, a viewer is told it is busy.
  for (int i = 0; i < 500; ++i) {
    host.writeLine(R"(command {"Kind":"info"})");
    if (json::parse(host.expect("REPLY "))["SessionActive"] == false) break;
    std::this_thread::sleep_for(10ms);
  }
  host.writeLine("code");
  const std::string code = host.expect("CODE ");
  ViewerEvents events;
  void* connection = core.connect(hv::test::utf16(code).c_str(), &ViewerEvents::callback, &events);
  ASSERT_NE(connection, nullptr);
  EXPECT_TRUE(events.next("frame"));
  core.close(connection);
}

// The host raises the change of its code as the approval question opens:
// the user may take half a minute to answer, and the code shown meanwhile
// must be the one the host now admits, not the one just used up.
TEST_F(Session, TheCodeChangesAsSoonAsTheQuestionOpens) {
  ChildProcess host("halvio-test-host", {"1"});
  const std::string code = host.expect("READY ");
  host.writeLine("hold");
  host.expect("HELD");
  ViewerEvents events;
  auto connected = std::async(std::launch::async, [&] {
    return core.connect(hv::test::utf16(code).c_str(), &ViewerEvents::callback, &events);
  });
  // Every line up to the question: the change must be among them.
  bool changed = false;
  for (;;) {
    const auto line = host.readLine(30s);
    ASSERT_TRUE(line) << "no approval question";
    if (line->rfind("APPROVAL ", 0) == 0) break;
    changed = changed || *line == R"(EVENT {"Kind":"changed"})";
  }
  EXPECT_TRUE(changed);
  // The code the program fetches on that change, while the question is open.
  host.writeLine("code");
  EXPECT_NE(host.expect("CODE "), code);
  host.writeLine("answer");
  void* connection = connected.get();
  ASSERT_NE(connection, nullptr);
  core.close(connection);
}

// When the host can no longer take connections (here: the process has no
// descriptor left for one), sharing ends and the program is told, with an
// error it shows and a change that makes it ask again; sharing then starts
// again on the same port and admits a viewer.
TEST_F(Session, AHostThatCannotAcceptEndsSharingAndSaysSo) {
#ifdef HALVIO_SANITIZE
  // The sanitizer's check of an object's type opens a pipe: in a host left
  // without descriptors it takes sound objects for corrupt ones.
  GTEST_SKIP() << "a process without descriptors cannot be checked by the sanitizers";
#endif
  ChildProcess host("halvio-test-host", {"1"});
  host.expect("READY ");
  host.writeLine(R"(command {"Kind":"info"})");
  const int port = json::parse(host.expect("REPLY "))["Invitation"]["Port"];
  host.writeLine("files on");
  host.expect("FILES ");
  hv::test::acceptsOnLoopback(port);  // the connection the host fails to take
  // The host's events, in order, up to the change.
  std::vector<json> events;
  while (events.empty() || events.back()["Kind"] != "changed") events.push_back(json::parse(host.expect("EVENT ")));
  EXPECT_THAT(events, testing::Contains(json({{"Kind", "error"},
                                              {"Text", "Paylaşım durdu: yeni bağlantılar kabul edilemiyor. "
                                                       "Paylaşımı yeniden başlatın."}})));
  host.writeLine("files off");
  host.expect("FILES ");
  host.writeLine(R"(command {"Kind":"info"})");
  EXPECT_EQ(json::parse(host.expect("REPLY "))["Running"], false);
  host.writeLine(json({{"Kind", "start"}, {"Port", port}}).dump().insert(0, "command "));
  EXPECT_EQ(json::parse(host.expect("REPLY "))["Running"], true);
  host.writeLine("code");
  ViewerEvents viewerEvents;
  void* connection =
      core.connect(hv::test::utf16(host.expect("CODE ")).c_str(), &ViewerEvents::callback, &viewerEvents);
  ASSERT_NE(connection, nullptr);
  EXPECT_TRUE(viewerEvents.next("frame"));
  core.close(connection);
}

struct GrantCase {
  const char* name;
  int bits;
  json welcome;  // null: refused
};

class Grant : public Session, public testing::WithParamInterface<GrantCase> {};

TEST_P(Grant, DecidesAdmissionAndRights) {
  ChildProcess host("halvio-test-host", {std::to_string(GetParam().bits)});
  ViewerEvents events;
  void* connection = core.connect(hv::test::utf16(host.expect("READY ")).c_str(), &ViewerEvents::callback, &events);
  if (GetParam().welcome.is_null()) {
    EXPECT_EQ(connection, nullptr);
    const auto error = events.next("error", 0ms);
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["Text"], "Uzak kullanıcı bağlantıyı reddetti.");
    return;
  }
  ASSERT_NE(connection, nullptr);
  const auto welcome = events.next("welcome", 0ms);
  EXPECT_EQ((*welcome)["Flag"], GetParam().welcome["Flag"]);
  EXPECT_EQ((*welcome)["Number"], GetParam().welcome["Number"]);
  core.close(connection);
}

INSTANTIATE_TEST_SUITE_P(
    ApprovalBits, Grant,
    testing::Values(GrantCase{"Everything", 0x1F, {{"Flag", true}, {"Number", 2}}},
                    GrantCase{"ViewAndFiles", 0x5, {{"Flag", false}, {"Number", 1}}},
                    GrantCase{"FullAccessWithoutFiles", 0x9, {{"Flag", false}, {"Number", 0}}},
                    GrantCase{"HigherBitsOnly", 0x10, nullptr},
                    GrantCase{"ControlWithoutView", 0x2, nullptr}),
    [](const auto& info) { return info.param.name; });

}  // namespace
