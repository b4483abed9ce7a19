// The rendezvous end to end: a cloud-mode host in a process of its own that
// listens on 127.0.0.1 only, a connection code naming 127.0.0.2 and
// 127.0.0.3 (both refuse TCP at once), halvio-cloud holding the room and
// signal documents, and viewers connecting through the real library. Every
// WebRTC candidate is 127.0.0.1 and there is no STUN server.
#include <gmock/gmock.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include "../cloud/cloud_test.h"
#include "../cloud/directory_host.h"
#include "../cloud/google_users.h"
#include "base/utilities.h"
#include "cloud/device_directory.h"
#include "cloud/firebase_client.h"
#include "e2e/viewer_events.h"
#include "halvio_core.h"
#include "rtc/rendezvous.h"
#include "session/connection_code.h"
#include "support/child_process.h"
#include "support/loopback.h"

using hv::test::GoogleUser;
using hv::test::HostProcess;
using testing::Contains;
using testing::HasSubstr;
using namespace std::chrono_literals;

namespace {

constexpr char kBusy[] = "Bu bilgisayar şu anda başka bir bağlantıyla meşgul.";
constexpr char kReady[] = "● Paylaşım açık · WebRTC hazır";

class RendezvousTest : public CloudTest {
 protected:
  static void SetUpTestSuite() {
    // Before any thread starts; the host and viewer programs inherit them.
    ::setenv("HALVIO_LOCAL_ADDRESS", "127.0.0.2", 1);
    ::setenv("HALVIO_RTC_ADDRESSES", "127.0.0.1", 1);
    CloudTest::SetUpTestSuite();
  }

  // Starts sharing in cloud mode and waits for the rendezvous room.
  static void share(HostProcess& host) {
    const auto started = host.command({{"Kind", "start"}, {"Port", hv::test::freeLoopbackPort()}});
    ASSERT_FALSE(started.contains("Error")) << started.dump();
    ASSERT_TRUE(host.waitFor([&] { return !room(host).empty() && !host.info().value("RtcPreparing", true); }))
        << host.info().dump();
  }
  // Shares signed in with the account, listed in the directory under its
  // identifier.
  static void shareSignedIn(HostProcess& host, const GoogleUser& user) {
    host.signIn(&user);
    share(host);
    ASSERT_TRUE(host.waitFor([&] { return host.info().value("DirectoryReady", false); })) << host.info().dump();
  }
  static std::string room(HostProcess& host) { return host.info()["Invitation"].value("Room", ""); }
  // The host's code as a viewer elsewhere would get it, naming addresses
  // where nothing listens.
  static std::string unreachableCode(HostProcess& host) {
    const auto invitation = host.command({{"Kind", "info"}, {"Address", "127.0.0.3"}})["Invitation"];
    EXPECT_EQ(invitation["Version"], 3);
    EXPECT_EQ(invitation["LocalHost"], "127.0.0.2");
    return hv::connectionCode(invitation);
  }
  struct Connected {
    void* handle = nullptr;
    std::string error;
  };
  static Connected connect(const std::string& code, hv::test::ViewerEvents& events) {
    Connected result;
    result.handle = hv_connect(hv::test::utf16(code).c_str(), hv::test::ViewerEvents::callback, &events);
    if (!result.handle) {
      const auto error = events.next("error", 1s);
      result.error = error ? error->value("Text", "") : "no error event";
    }
    return result;
  }
  // A viewer with the host's current code (the PIN changes after every
  // session) connects and closes again; the failure's text, empty on success.
  static std::string connectsOverTheDataChannel(HostProcess& host) {
    hv::test::ViewerEvents events;
    const auto connected = connect(unreachableCode(host), events);
    if (connected.handle) hv_close(connected.handle);
    return connected.handle ? std::string() : connected.error;
  }
  // The host's status texts one after the other, those that came while
  // another line was awaited included.
  class StatusLines {
   public:
    explicit StatusLines(HostProcess& host) : host_(host) {}
    std::string next() {
      for (;;) {
        const auto events = host_.seen("EVENT ");
        while (taken_ < events.size()) {
          const auto event = nlohmann::json::parse(events[taken_++]);
          if (event.value("Kind", "") == "status") return event.value("Text", "");
        }
        host_.readUntil("EVENT ");
      }
    }

   private:
    HostProcess& host_;
    std::size_t taken_ = 0;
  };
  // Whether the signal document of the room is gone. A stranger may not read
  // one that exists, so a refusal counts as "still there".
  static bool signalGone(const std::string& room) {
    hv::FirebaseClient stranger;
    try {
      const bool gone = stranger.getDocument(hv::signalPath(room)).is_null();
      stranger.deleteAccount();
      return gone;
    } catch (const std::exception&) {
      stranger.deleteAccount();
      return false;
    }
  }
};

TEST_F(RendezvousTest, AViewerNoTcpReachesConnectsOverTheDataChannel) {
  HostProcess host(1, {"127.0.0.1"});
  share(host);
  const std::string code = unreachableCode(host);
  const std::string shared = room(host);

  hv::test::ViewerEvents events;
  const auto connected = connect(code, events);
  ASSERT_NE(connected.handle, nullptr) << connected.error;
  std::vector<std::string> statuses;
  while (const auto status = events.next("status", 0ms)) statuses.push_back(status->value("Text", ""));
  EXPECT_THAT(statuses, Contains("TCP bağlantısı: 127.0.0.2"));
  EXPECT_THAT(statuses, Contains("TCP bağlantısı: 127.0.0.3"));
  EXPECT_THAT(statuses, Contains("TCP bağlantısı kurulamadı. WebRTC deneniyor."));
  EXPECT_EQ(statuses.back(), "Firebase + WebRTC eşleştirme…");
  EXPECT_TRUE(events.next("welcome", 0ms));
  EXPECT_EQ(host.readUntil("APPROVAL "), "WebRTC · internet bağlantısı");
  // Pictures flow through TLS over the data channel.
  EXPECT_TRUE(events.next("frame", 30s));
  EXPECT_TRUE(host.info().value("SessionActive", false));
  hv_close(connected.handle);

  // The session ends; the host removes the signal document and the slot is
  // free for the next viewer.
  EXPECT_TRUE(host.waitFor([&] { return !host.info().value("SessionActive", true); }));
  EXPECT_TRUE(host.waitFor([&] { return signalGone(shared); }));
  EXPECT_EQ(connectsOverTheDataChannel(host), "");
}

TEST_F(RendezvousTest, ThePinnedFingerprintStillDecides) {
  HostProcess host(1, {"127.0.0.1"});
  share(host);
  auto invitation = hv::parseCode(unreachableCode(host));
  std::string fingerprint = invitation["Fingerprint"];
  fingerprint[0] = fingerprint[0] == 'A' ? 'B' : 'A';
  invitation["Fingerprint"] = fingerprint;
  hv::test::ViewerEvents events;
  const auto connected = connect(hv::connectionCode(invitation), events);
  EXPECT_EQ(connected.handle, nullptr);
  EXPECT_EQ(connected.error, "TLS sertifika kimliği eşleşmedi.");
  EXPECT_TRUE(host.seen("APPROVAL ").empty());
  // The host's attempt ends and it goes on serving (the next viewer comes
  // after the host has cleaned up, as a user retrying would).
  while (host.readUntil("EVENT ").find("● Paylaşım açık · Bağlantı bekleniyor") == std::string::npos) {
  }
  EXPECT_EQ(connectsOverTheDataChannel(host), "");
}

TEST_F(RendezvousTest, AKilledViewerIsNoticedAndTheSlotFrees) {
  HostProcess host(1, {"127.0.0.1"});
  share(host);
  const std::string code = unreachableCode(host);
  {
    hv::test::ChildProcess viewer("halvio-test-viewer", {code});
    viewer.expect("WELCOME", 90s);
    ASSERT_TRUE(host.info().value("SessionActive", false));
    viewer.kill(SIGKILL);
    viewer.wait();
  }
  // The connection's keepalive checks fail (about 50 s here); the viewer's
  // 60 s of silence would end the session too. Three waits of 30 s at most.
  const auto ended = [&] { return !host.info().value("SessionActive", true); };
  ASSERT_TRUE(host.waitFor(ended) || host.waitFor(ended) || host.waitFor(ended));
  EXPECT_TRUE(host.waitFor([&] { return signalGone(room(host)); }));
  EXPECT_EQ(connectsOverTheDataChannel(host), "");
}

TEST_F(RendezvousTest, AnOfferWhileTheSlotIsTakenIsRemovedAndItsViewerTold) {
  HostProcess host(1, {"127.0.0.1"});
  share(host);
  ASSERT_EQ(host.command({{"Kind", "update-lock"}})["Acquired"], true);
  hv::test::ViewerEvents events;
  const auto connected = connect(unreachableCode(host), events);
  EXPECT_EQ(connected.handle, nullptr);
  EXPECT_EQ(connected.error, "Bağlantı isteği kapatıldı.");
  EXPECT_TRUE(host.seen("APPROVAL ").empty());
}

TEST_F(RendezvousTest, AnExpiredSignalDocumentIsDeletedSoTheRoomTakesOffersAgain) {
  HostProcess host(1, {"127.0.0.1"});
  share(host);
  const std::string shared = room(host);
  hv::FirebaseClient vanished;
  vanished.ensureSignedIn();
  vanished.createDocument(hv::signalPath(shared), {{"callerUid", hv::stringValue(vanished.uid)},
                                                   {"offer", hv::stringValue("v=0")},
                                                   {"answer", hv::stringValue("")},
                                                   {"expiresAt", hv::timestampValue(-5)}});
  EXPECT_TRUE(host.waitFor([&] { return vanished.getDocument(hv::signalPath(shared)).is_null(); }));
  vanished.deleteAccount();
  EXPECT_EQ(connectsOverTheDataChannel(host), "");
}

TEST_F(RendezvousTest, AfterStopTheRoomIsGoneAndItsCodeSaysSo) {
  HostProcess host(1, {"127.0.0.1"});
  share(host);
  const std::string code = unreachableCode(host);
  const std::string shared = room(host);
  host.command({{"Kind", "stop"}});
  EXPECT_TRUE(room(host).empty());
  hv::FirebaseClient reader;
  EXPECT_TRUE(reader.getDocument(shared).is_null());
  reader.deleteAccount();
  hv::test::ViewerEvents events;
  const auto connected = connect(code, events);
  EXPECT_EQ(connected.handle, nullptr);
  EXPECT_EQ(connected.error, "Paylaşım kapalı veya kodun süresi doldu.");
}

// The state line follows the rendezvous: a failing back end is said once, and
// once it answers again the line says so instead of keeping the failure.
TEST_F(RendezvousTest, AFailureOfTheBackEndLeavesTheStateLineOnceItAnswersAgain) {
  HostProcess host(1, {"127.0.0.1"});
  share(host);
  const std::string shared = room(host);
  const auto textOf = [](const std::string& event) { return nlohmann::json::parse(event).value("Text", ""); };
  cloud().addFault({{"prefix", "/v1/projects/" + cloud().config()["project"].get<std::string>() +
                                   "/databases/(default)/documents/projects/Halvio/invitations/" + hv::signalPath(shared)},
                    {"method", "GET"},
                    {"status", 503},
                    {"count", 3},
                    {"body", "{}"}});
  // Lines of the start may come first.
  std::vector<std::string> texts;
  while (texts.empty()) {
    const std::string text = textOf(host.readUntil("EVENT "));
    if (text.starts_with("WebRTC: ")) texts.push_back(text);
  }
  while (texts.back() != "● Paylaşım açık · WebRTC hazır") texts.push_back(textOf(host.readUntil("EVENT ")));
  EXPECT_EQ(texts, (std::vector<std::string>{"WebRTC: Firebase / HTTPS: HTTP 503", "● Paylaşım açık · WebRTC hazır"}));
  // And the room serves as before.
  EXPECT_EQ(connectsOverTheDataChannel(host), "");
}

// While a viewer's session runs over the data channel its request holds the
// room; a second viewer is told in Turkish that the computer is busy, not
// the back end's answer.
TEST_F(RendezvousTest, ASecondViewerDuringASessionIsToldTheComputerIsBusy) {
  HostProcess host(1, {"127.0.0.1"});
  share(host);
  hv::test::ViewerEvents firstEvents;
  const auto first = connect(unreachableCode(host), firstEvents);
  ASSERT_NE(first.handle, nullptr) << first.error;
  hv::test::ViewerEvents secondEvents;
  const auto second = connect(unreachableCode(host), secondEvents);
  EXPECT_EQ(second.handle, nullptr);
  EXPECT_EQ(second.error, kBusy);
  EXPECT_EQ(host.seen("APPROVAL ").size(), 1u);
  // The first session goes on undisturbed.
  EXPECT_TRUE(firstEvents.next("frame", 30s));
  EXPECT_TRUE(host.info().value("SessionActive", false));
  hv_close(first.handle);
}

// The back end is away when a session by identifier ends, so the host
// cannot remove the session's request, which stays valid for a while. Once
// the back end is back, the host does not answer that request again: the
// next viewer gets in as usual.
TEST_F(RendezvousTest, AfterAnOutageAtASessionsEndTheNextViewerByIdentifierGetsIn) {
  const GoogleUser hostUser = hv::test::newGoogleUser(cloud(), "Hakan Ev");
  const GoogleUser viewerUser = hv::test::newGoogleUser(cloud(), "Vera Göz");
  hv::test::signInAs(&viewerUser);
  HostProcess host(1, {"127.0.0.1"});
  // The directory names 127.0.0.2, where nothing listens: only the data
  // channel reaches the host.
  shareSignedIn(host, hostUser);
  const std::string id = host.deviceId();
  const std::string label = "Vera Göz · " + viewerUser.email;

  hv::test::ViewerEvents firstEvents;
  const auto first = connect(id, firstEvents);
  ASSERT_NE(first.handle, nullptr) << first.error;
  EXPECT_EQ(host.readUntil("APPROVAL "), label);
  StatusLines statuses(host);
  while (statuses.next() != kReady) {
  }
  cloud().stop();
  hv_close(first.handle);
  ASSERT_TRUE(host.waitFor([&] { return !host.info().value("SessionActive", true); }));
  // The host tried to remove the request and could not.
  while (!statuses.next().starts_with("WebRTC: ")) {
  }

  cloud().start();
  // The host's line comes back to ready, without a second try at the
  // departed viewer's request on the way.
  std::vector<std::string> texts;
  do texts.push_back(statuses.next());
  while (texts.back() != kReady);
  for (const auto& text : texts) EXPECT_THAT(text, testing::Not(HasSubstr("WebRTC bağlantısı kurulamadı"))) << text;
  EXPECT_EQ(host.seen("APPROVAL ").size(), 1u);
  // The directory carries the code of this moment (its PIN changed with the
  // first session).
  ASSERT_TRUE(host.waitFor([&] {
    try {
      return hv::resolveDevice(id)["Pin"] == host.info()["Invitation"]["Pin"];
    } catch (const std::exception&) {
      return false;
    }
  }));

  hv::test::ViewerEvents secondEvents;
  const auto second = connect(id, secondEvents);
  ASSERT_NE(second.handle, nullptr) << second.error;
  EXPECT_EQ(host.readUntil("APPROVAL "), label);
  EXPECT_TRUE(secondEvents.next("frame", 30s));
  hv_close(second.handle);
}

// The host's user reads the question for a while before allowing it, up to
// the last moments before it closes by itself after 30 s. The viewer's
// session, confirmed with the account service or not, outlives its first
// keepalive checks.
struct LateAnswer {
  const char* name;
  bool byIdentifier;
  std::chrono::seconds after;
};

class LateApproval : public RendezvousTest, public testing::WithParamInterface<LateAnswer> {};

TEST_P(LateApproval, TheSessionStillRunsHalfAMinuteLater) {
  const LateAnswer& answer = GetParam();
  const GoogleUser hostUser = hv::test::newGoogleUser(cloud(), "Hakan Ev");
  const GoogleUser viewerUser = hv::test::newGoogleUser(cloud(), "Vera Göz");
  hv::test::signInAs(&viewerUser);
  HostProcess host(1, {"127.0.0.1"});
  shareSignedIn(host, hostUser);
  // Both targets name addresses where nothing listens: only the data channel
  // reaches the host.
  const std::string target = answer.byIdentifier ? host.deviceId() : unreachableCode(host);
  // The directory may still carry the code published before the room was
  // ready.
  if (answer.byIdentifier) {
    ASSERT_TRUE(host.waitFor([&] {
      try {
        const auto listed = hv::resolveDevice(target);
        const auto current = host.info()["Invitation"];
        return listed["Pin"] == current["Pin"] && listed.value("Room", "") == current.value("Room", "-");
      } catch (const std::exception&) {
        return false;
      }
    }));
  }
  host.holdApprovals();

  hv::test::ViewerEvents events;
  auto connecting = std::async(std::launch::async, [&] { return connect(target, events); });
  const auto asked = host.readUntilOr(
      "APPROVAL ", [&] { return connecting.wait_for(0s) == std::future_status::ready; }, 120s);
  if (!asked) FAIL() << "no question came; the viewer: " << connecting.get().error;
  EXPECT_EQ(*asked, answer.byIdentifier ? "Vera Göz · " + viewerUser.email : std::string("WebRTC · internet bağlantısı"));
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + answer.after);
  host.releaseApproval();
  const Connected connected = connecting.get();
  ASSERT_NE(connected.handle, nullptr) << connected.error;
  // Pictures flow, which a session by identifier does only once confirmed.
  EXPECT_TRUE(events.next("frame", 30s));

  // Two keepalive checks come and go meanwhile.
  const auto closed = events.next("closed", 30s);
  EXPECT_FALSE(closed) << closed->dump();
  char16_t* reply = hv_request(connected.handle, hv::test::utf16(R"({"Kind":"ping"})").c_str());
  EXPECT_EQ(nlohmann::json::parse(hv::test::utf8(reply)).value("Error", ""), "");
  hv_free(reply);
  EXPECT_TRUE(host.info().value("SessionActive", false));
  EXPECT_EQ(host.seen("APPROVAL ").size(), 1u);
  hv_close(connected.handle);
}

INSTANTIATE_TEST_SUITE_P(RendezvousTest, LateApproval,
                         testing::Values(LateAnswer{"ByIdentifierAfter20s", true, 20s},
                                         LateAnswer{"ByIdentifierAfter29s", true, 29s},
                                         LateAnswer{"ByCodeAfter20s", false, 20s},
                                         LateAnswer{"ByCodeAfter29s", false, 29s}),
                         [](const testing::TestParamInfo<LateAnswer>& info) { return info.param.name; });

}  // namespace
