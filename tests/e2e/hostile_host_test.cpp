// A host of the test's own that admits the viewer and then sends one body
// that no host of ours writes. The viewer is the real library, loaded as the
// desktop program loads it: every body must end in one "closed" event with a
// readable reason, and this process, which is the viewer's, lives on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "e2e/viewer_events.h"
#include "session/connection_code.h"
#include "session/identity.h"
#include "session/tcp_raw.h"
#include "session/tls.h"
#include "support/cloud_server.h"
#include "support/core_library.h"

namespace {

using hv::test::CoreLibrary;
using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;

struct Body {
  const char* name;
  std::string bytes;  // the packet's body, exactly as it travels
  std::string reason;  // how the "closed" event's text starts
};

// Admits one viewer with a welcome, sends the body after it, then reads
// until the viewer hangs up.
class HostileHost {
 public:
  explicit HostileHost(std::string body) : listener("127.0.0.1", 0) {
    served = std::async(std::launch::async, [this, body = std::move(body)] { serve(body); });
  }
  ~HostileHost() {
    listener.shutDown();
    served.wait();
  }

  std::string code() const {
    return hv::connectionCode(
        hv::makeInvitation({"127.0.0.1", listener.port(), identity.fingerprint, identity.pin, "127.0.0.1", ""}));
  }

 private:
  void serve(const std::string& body) {
    const auto raw = listener.accept();
    if (!raw) return;
    try {
      hv::Tls tls(raw, &identity, "");
      const json hello = tls.readPacket();
      tls.writePacket({{"Reply", hello.at("Id")}, {"Kind", "welcome"}, {"Flag", true}, {"Number", 1}, {"X", 1},
                       {"Text", "Düşman"}, {"Monitors", json::array()}, {"Monitor", ""}});
      std::string packet(4, '\0');
      const auto size = static_cast<std::uint32_t>(body.size());
      for (int i = 0; i < 4; ++i) packet[i] = static_cast<char>(size >> (24 - 8 * i));
      packet += body;
      {
        std::lock_guard guard(tls.sendLock);
        tls.writeAll(reinterpret_cast<const unsigned char*>(packet.data()), packet.size());
      }
      // Until the viewer closes; a viewer that stays (pinging every 15 s) is
      // let go after a few of its packets.
      for (int i = 0; i < 4; ++i) tls.readPacket();
    } catch (const std::exception&) {
    }
    raw->close();
  }

  hv::Identity identity;
  hv::TcpListener listener;
  std::future<void> served;
};

// A viewer connection to the host, closed with the test whatever happens.
struct Connection {
  Connection(const CoreLibrary& core, const HostileHost& host) : core(core) {
    handle = core.connect(hv::test::utf16(host.code()).c_str(), &hv::test::ViewerEvents::callback, &events);
  }
  ~Connection() { core.close(handle); }

  const CoreLibrary& core;
  hv::test::ViewerEvents events;  // outlives the handle, whose threads call it
  void* handle = nullptr;
};

class HostileBody : public testing::TestWithParam<Body> {
 protected:
  static void SetUpTestSuite() { hv::test::isolateUserFolders(); }
  const CoreLibrary& core = CoreLibrary::load();
};

TEST_P(HostileBody, EndsTheConnectionWithOneReadableEvent) {
  HostileHost host(GetParam().bytes);
  Connection viewer(core, host);
  ASSERT_NE(viewer.handle, nullptr);
  ASSERT_TRUE(viewer.events.next("welcome"));
  // The callback parses each event's text as JSON: one that was not valid
  // UTF-16 and JSON would not arrive here.
  const auto closed = viewer.events.next("closed");
  ASSERT_TRUE(closed);
  EXPECT_THAT((*closed)["Text"].get<std::string>(), StartsWith(GetParam().reason));
  EXPECT_EQ(core.call(core.request, viewer.handle, R"({"Kind":"list"})"), R"({"Error":"Bağlantı kapandı."})");
  EXPECT_EQ(viewer.events.count("closed"), 1u);
  EXPECT_EQ(viewer.events.count("error"), 0u);
}

std::string deeplyNested(std::size_t depth) {
  return R"({"Kind":"audio-error","Text":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, HostileBody,
    testing::Values(
        // The parser's error quotes the bytes it stopped at; they reach the
        // program with U+FFFD in their place.
        Body{"InvalidUtf8InAValue", "{\"Kind\":\"x\xFF\"}", "[json.exception.parse_error"},
        Body{"InvalidUtf8InAKey", "{\"K\xFFind\":\"frame-end\"}", "[json.exception.parse_error"},
        Body{"TruncatedUtf8", "{\"Kind\":\"\xC3\"}", "[json.exception.parse_error"},
        Body{"EncodedSurrogate", "{\"Kind\":\"\xED\xA0\x80\"}", "[json.exception.parse_error"},
        Body{"EscapedLoneSurrogate", R"({"Kind":"audio-error","Text":"\ud800"})", "[json.exception.parse_error"},
        Body{"EscapedLoneLowSurrogate", R"({"Kind":"\udc00"})", "[json.exception.parse_error"},
        Body{"DeepNesting", deeplyNested(100000), "JSON metni çok derin iç içe."},
        Body{"NotJson", "{Kind}", "[json.exception.parse_error"},
        Body{"NumberBeyondAnyFloat", R"({"Kind":"frame-start","X":1e400,"Y":10})", "[json.exception.out_of_range"},
        Body{"NumberBeyondAnyInteger", R"({"Kind":"frame-start","X":123456789012345678901234567890,"Y":10})",
             "Ekran boyutu geçersiz."},
        // Envelopes of the wrong type end the connection with the JSON
        // library's type error.
        Body{"AnArray", R"(["frame-end"])", "[json.exception.type_error"},
        Body{"AText", R"("welcome")", "[json.exception.type_error"},
        Body{"ANumber", "42", "[json.exception.type_error"},
        Body{"Null", "null", "[json.exception.type_error"},
        Body{"KindANumber", R"({"Kind":5})", "[json.exception.type_error"},
        Body{"KindAnArray", R"({"Kind":["frame-end"]})", "[json.exception.type_error"},
        Body{"KindNull", R"({"Kind":null})", "[json.exception.type_error"},
        Body{"ReplyANumber", R"({"Kind":"frame-end","Reply":5})", "[json.exception.type_error"},
        // Fields that the viewer reads, of the wrong type.
        Body{"MonitorANumber", R"({"Kind":"frame-start","X":10,"Y":10,"Monitor":1})", "[json.exception.type_error"},
        Body{"SideAText", R"({"Kind":"frame-start","X":"10","Y":10})", "Ekran boyutu geçersiz."},
        Body{"TileDataANumber", R"({"Kind":"tile","X":0,"Y":0,"Data":7})", "[json.exception.type_error"},
        Body{"FrameDataAnObject", R"({"Kind":"frame","Data":{}})", "[json.exception.type_error"},
        Body{"SoundSourceANumber", R"({"Kind":"audio","Source":1,"Level":0.5})", "[json.exception.type_error"},
        Body{"SoundLevelAText", R"({"Kind":"audio","Source":"desktop","Level":"yüksek"})",
             "[json.exception.type_error"},
        Body{"TooShort", "{", "Paket boyutu geçersiz."}),
    [](const auto& info) { return info.param.name; });

// The bytes themselves become U+FFFD; the rest of the parser's text stays.
TEST(HostileHostText, InvalidBytesArriveAsReplacementCharacters) {
  hv::test::isolateUserFolders();
  const auto& core = CoreLibrary::load();
  HostileHost host("{\"Kind\":\"x\xFF\"}");
  Connection viewer(core, host);
  ASSERT_NE(viewer.handle, nullptr);
  const auto closed = viewer.events.next("closed");
  ASSERT_TRUE(closed);
  EXPECT_THAT((*closed)["Text"].get<std::string>(), HasSubstr("x\xEF\xBF\xBD"));
}

}  // namespace
