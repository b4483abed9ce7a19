// A host of the test's own that admits the viewer and then sends one body
// that no host of ours writes. The viewer is the real library, loaded as the
// desktop program loads it: every body must end in one "closed" event with a
// readable reason, and this process, which is the viewer's, lives on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "e2e/viewer_events.h"
#include "session/connection_code.h"
#include "session/identity.h"
#include "session/tcp_raw.h"
#include "session/tls.h"
#include "support/cloud_server.h"
#include "support/core_library.h"
#include "support/temp_folder.h"
#include "support/watched_host.h"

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

// Admits one viewer with a welcome, sends the body after it (if any), then
// reads until the viewer hangs up, answering each request with what answer
// makes of it (nothing when it gives null). Given a length the body falls
// short of, its header names that length, the body goes only once the
// viewer's "monitor" has come, and the host hangs up after it: the viewer's
// pings before it (on a slow machine its first one may come first) are
// answered as a host answers them.
class HostileHost {
 public:
  using Answer = std::function<json(const json& request)>;
  explicit HostileHost(std::string body, Answer answer = {}, std::uint32_t named = 0) : listener("127.0.0.1", 0) {
    served = std::async(std::launch::async, [this, body = std::move(body), answer = std::move(answer), named] {
      serve(body, answer, named);
    });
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
  void serve(const std::string& body, const Answer& answer, std::uint32_t named) {
    const auto raw = listener.accept();
    if (!raw) return;
    try {
      hv::Tls tls(raw, &identity, "");
      const json hello = tls.readPacket();
      tls.writePacket({{"Reply", hello.at("Id")}, {"Kind", "welcome"}, {"Flag", true}, {"Number", 1}, {"X", 1},
                       {"Text", "Düşman"}, {"Monitors", json::array()}, {"Monitor", ""}});
      const bool shortOfNamed = named > body.size();
      while (shortOfNamed) {
        const json packet = tls.readPacket();
        if (packet.value("Kind", "") == "monitor") break;
        if (packet.value("Kind", "") == "ping") tls.writePacket({{"Reply", packet.value("Id", "")}});
      }
      if (!body.empty()) {
        std::string packet(4, '\0');
        const auto size = shortOfNamed ? named : static_cast<std::uint32_t>(body.size());
        for (int i = 0; i < 4; ++i) packet[i] = static_cast<char>(size >> (24 - 8 * i));
        packet += body;
        std::lock_guard guard(tls.sendLock);
        tls.writeAll(reinterpret_cast<const unsigned char*>(packet.data()), packet.size());
      }
      if (shortOfNamed) {
        raw->close();
        return;
      }
      // Until the viewer closes; a viewer that stays (pinging every 15 s) is
      // let go after a few of its packets.
      for (int i = 0; i < (answer ? 64 : 4); ++i) {
        const json request = tls.readPacket();
        if (!answer || !request.contains("Id")) continue;
        json reply = answer(request);
        if (reply.is_null()) continue;
        reply["Reply"] = request["Id"];
        tls.writePacket(reply);
      }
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
  // The person reads the reason: never the JSON library's English words.
  EXPECT_THAT((*closed)["Text"].get<std::string>(), testing::Not(HasSubstr("json.exception")));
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
        // Text that is not JSON, or not JSON this side can read, ends the
        // connection with a Turkish reason that quotes none of its bytes.
        Body{"InvalidUtf8InAValue", "{\"Kind\":\"x\xFF\"}", "Paket geçersiz."},
        Body{"InvalidUtf8InAKey", "{\"K\xFFind\":\"frame-end\"}", "Paket geçersiz."},
        Body{"TruncatedUtf8", "{\"Kind\":\"\xC3\"}", "Paket geçersiz."},
        Body{"EncodedSurrogate", "{\"Kind\":\"\xED\xA0\x80\"}", "Paket geçersiz."},
        Body{"EscapedLoneSurrogate", R"({"Kind":"audio-error","Text":"\ud800"})", "Paket geçersiz."},
        Body{"EscapedLoneLowSurrogate", R"({"Kind":"\udc00"})", "Paket geçersiz."},
        Body{"DeepNesting", deeplyNested(100000), "JSON metni çok derin iç içe."},
        Body{"NotJson", "{Kind}", "Paket geçersiz."},
        Body{"NumberBeyondAnyFloat", R"({"Kind":"frame-start","X":1e400,"Y":10})", "Paket geçersiz."},
        Body{"NumberBeyondAnyInteger", R"({"Kind":"frame-start","X":123456789012345678901234567890,"Y":10})",
             "Ekran boyutu geçersiz."},
        // Envelopes of the wrong type end the connection.
        Body{"AnArray", R"(["frame-end"])", "Paket geçersiz."},
        Body{"AText", R"("welcome")", "Paket geçersiz."},
        Body{"ANumber", "42", "Paket geçersiz."},
        Body{"Null", "null", "Paket geçersiz."},
        Body{"KindANumber", R"({"Kind":5})", "Paket geçersiz."},
        Body{"KindAnArray", R"({"Kind":["frame-end"]})", "Paket geçersiz."},
        Body{"KindNull", R"({"Kind":null})", "Paket geçersiz."},
        Body{"ReplyANumber", R"({"Kind":"frame-end","Reply":5})", "Paket geçersiz."},
        // Fields that the viewer reads, of the wrong type: the text of what
        // the packet carries, where there is one.
        Body{"MonitorANumber", R"({"Kind":"frame-start","X":10,"Y":10,"Monitor":1})", "Paket geçersiz."},
        Body{"SideAText", R"({"Kind":"frame-start","X":"10","Y":10})", "Ekran boyutu geçersiz."},
        Body{"TileDataANumber", R"({"Kind":"tile","X":0,"Y":0,"Data":7})", "Görüntü geçersiz."},
        Body{"FrameDataAnObject", R"({"Kind":"frame","Data":{}})", "Görüntü geçersiz."},
        Body{"SoundSourceANumber", R"({"Kind":"audio","Source":1,"Level":0.5})", "Ses paketi geçersiz."},
        Body{"SoundLevelAText", R"({"Kind":"audio","Source":"desktop","Level":"yüksek"})", "Ses paketi geçersiz."},
        Body{"TooShort", "{", "Paket boyutu geçersiz."}),
    [](const auto& info) { return info.param.name; });

// The reason is the viewer's own sentence: none of the host's bytes, valid
// UTF-8 or not, reach the person through it.
TEST(HostileHostText, TheReasonQuotesNothingTheHostSent) {
  hv::test::isolateUserFolders();
  const auto& core = CoreLibrary::load();
  HostileHost host("{\"Kind\":\"Düşman-x\xFF\"}");
  Connection viewer(core, host);
  ASSERT_NE(viewer.handle, nullptr);
  const auto closed = viewer.events.next("closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["Text"], "Paket geçersiz.");
}

// A host may name the largest packet and send only the start of it: the
// viewer holds about what came, not what was named. Viewers of 16 such
// hosts, each ended by its host hanging up mid-body, grow by far less than
// the 128 MiB their lengths name.
TEST(HostileHostMemory, ALengthCostsTheViewerOnlyTheBytesThatCame) {
  hv::test::isolateUserFolders();
  const auto& core = CoreLibrary::load();
  constexpr int kHosts = 16;
  const std::string start = R"({"Kind":"tile","X":0,"Y":0,"Data":")" + std::string(100'000, 'A');
  std::vector<std::unique_ptr<HostileHost>> hosts;
  std::vector<std::unique_ptr<Connection>> viewers;
  for (int i = 0; i < kHosts; ++i) {
    hosts.push_back(std::make_unique<HostileHost>(start, HostileHost::Answer{}, std::uint32_t(hv::kMaxPacket)));
    viewers.push_back(std::make_unique<Connection>(core, *hosts.back()));
    ASSERT_NE(viewers.back()->handle, nullptr);
  }
  const long before = hv::test::processFigures(::getpid()).residentKiB;
  // Each host sends its length and the start of the body once its viewer
  // asks for a monitor.
  for (auto& viewer : viewers)
    EXPECT_EQ(core.call(core.request, viewer->handle, R"({"Kind":"monitor","Monitor":""})"), "{}");
  for (auto& viewer : viewers) {
    const auto closed = viewer->events.next("closed");
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["Text"], "Bağlantı kapandı.");
  }
  const long grownKiB = hv::test::processFigures(::getpid()).residentKiB - before;
  std::printf("viewers of %d hosts naming %zu bytes and sending %zu: grew %ld KiB\n", kHosts, hv::kMaxPacket,
              start.size(), grownKiB);
  EXPECT_LT(grownKiB, long(kHosts * hv::kMaxPacket / 4 / 1024));
}

// A download whose blocks come as something other than Base64 text fails
// with the viewer's text for a bad block, and leaves no file behind.
TEST(HostileHostFiles, ADownloadBlockOfTheWrongTypeFailsTheDownloadInTurkish) {
  hv::test::isolateUserFolders();
  const auto& core = CoreLibrary::load();
  const auto folder = hv::test::makeTempFolder("hv-hostile-download");
  for (const json& data : {json(7), json::object(), json::array({"AAAA"}), json(true)}) {
    SCOPED_TRACE(data.dump());
    HostileHost host("", [&](const json& request) -> json {
      if (request.value("Kind", "") == "get-start") return {{"Number", 10}};
      if (request.value("Kind", "") == "get-chunk") return {{"Data", data}};
      if (request.value("Kind", "") == "file-cancel") return json::object();
      return nullptr;
    });
    Connection viewer(core, host);
    ASSERT_NE(viewer.handle, nullptr);
    const auto local = folder / "got.bin";
    const json download = {{"Kind", "download"}, {"Remote", "a.bin"}, {"Local", local.string()}};
    const json reply = json::parse(core.call(core.transfer, viewer.handle, download.dump()));
    EXPECT_EQ(reply, json({{"Error", "Dosya bloğu geçersiz."}}));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
