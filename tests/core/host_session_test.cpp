// The sharing host in this process on a synthetic desktop, spoken to by a
// client channel of the library: commands, admission, requests, bad input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <thread>
#include <fstream>

#include <arpa/inet.h>
#include <mbedtls/pk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/utilities.h"
#include "platform/image_codec.h"
#include "session/host.h"
#include "session/host_commands.h"
#include "session/tcp_raw.h"
#include "session/tls.h"
#include "session/viewer.h"
#include "session/wire.h"
#include "support/cloud_server.h"
#include "support/holding_clients.h"
#include "support/loopback.h"
#include "support/synthetic_desktop.h"
#include "support/trickling_clients.h"

namespace {

using nlohmann::json;
using testing::StartsWith;
using testing::StrEq;
using testing::ThrowsMessage;
using namespace std::chrono_literals;

// Packets the host sends that are not replies, in order.
struct Inbox {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<json> packets;
  std::atomic<bool> closed{false};

  std::optional<json> next(const std::string& kind, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock guard(lock);
    std::optional<json> found;
    arrived.wait_for(guard, timeout, [&] {
      while (!packets.empty()) {
        json p = std::move(packets.front());
        packets.pop_front();
        if (p.value("Kind", "") == kind) {
          found = std::move(p);
          return true;
        }
      }
      return closed.load();
    });
    return found;
  }
};

// Whether the host has closed a connection that has not started TLS: a read
// sees its end.
bool closedByHost(hv::TcpRaw& raw) {
  unsigned char byte = 0;
  raw.waitReady(false, 0ms);
  return raw.read(&byte, 1) == 0;
}

// Waits (bounded) until count of the connections are closed by the host;
// how many are.
int closedAmong(const std::vector<std::shared_ptr<hv::TcpRaw>>& raws, int count) {
  int closed = 0;
  for (int i = 0; i < 500; ++i) {
    closed = int(std::count_if(raws.begin(), raws.end(), [](const auto& raw) { return closedByHost(*raw); }));
    if (closed >= count) break;
    std::this_thread::sleep_for(10ms);
  }
  return closed;
}

class HostSession : public testing::Test {
 protected:
  static void SetUpTestSuite() { hv::test::isolateUserFolders(); }

  void SetUp() override {
    hv::platform::useDesktop(desktop);
    host.onStatus = [this](const std::string& text) {
      std::lock_guard guard(statusLock);
      statuses.push_back(text);
      statusArrived.notify_all();
    };
    host.onEvent = [this](const json& event) {
      std::lock_guard guard(statusLock);
      hostEvents.push_back(event);
    };
    host.userApproval = [this](const std::string& label) {
      std::lock_guard guard(statusLock);
      approvals.push_back(label);
      return hv::Permission::fromBits(grant.load());
    };
    host.onPermission = host.userApproval;
    // A port free on 127.0.0.1 a moment ago may still be taken for the
    // host's 0.0.0.0 (another program's connection lingering on it): another.
    for (int attempt = 0; attempt < 20 && !host.running.load(); ++attempt) {
      port = hv::test::freeLoopbackPort();
      try {
        command({{"Kind", "start"}, {"Port", port}});
      } catch (const std::runtime_error& error) {
        ASSERT_STREQ(error.what(), "Port kullanılıyor; paylaşım başlatılamadı.");
      }
    }
    ASSERT_EQ(command({{"Kind", "info"}})["Running"], true);
  }
  void TearDown() override {
    host.stop();
    hv::platform::useDesktop(nullptr);
  }

  json command(const json& request) { return hv::hostCommand(host, request); }
  std::string pin() {
    std::lock_guard guard(host.mutex);
    return host.identity.pin;
  }

  // A viewer's wire whose handlers write into inbox; closed and joined when
  // the client goes, so no handler outlives the inbox.
  struct Client {
    Inbox inbox;
    std::shared_ptr<hv::Wire> wire;
    ~Client() {
      if (wire) {
        wire->close();
        wire->joinReader();
      }
    }
  };

  std::unique_ptr<Client> client() {
    auto c = std::make_unique<Client>();
    c->wire = connect(c->inbox);
    return c;
  }

  // A TLS connection to the host that pins its certificate, as a viewer's.
  std::shared_ptr<hv::Tls> tlsToHost() {
    return std::make_shared<hv::Tls>(hv::connectTcp("127.0.0.1", port, 2500), nullptr, host.identity.fingerprint);
  }

  // A viewer that tries up to `tries` times, a second apart, from a loopback
  // address of its own that no client of the tests uses: how many it took, 0
  // when none was welcomed.
  int viewerTries(int tries) {
    const std::string address = hv::test::loopbackAddress(viewerAddress++);
    for (int t = 1; t <= tries; ++t) {
      if (t > 1) std::this_thread::sleep_for(1s);
      try {
        Client viewer;
        viewer.wire = hv::Wire::create(
            std::make_shared<hv::Tls>(hv::test::connectFrom(address, port), nullptr, host.identity.fingerprint));
        viewer.wire->start();
        if (viewer.wire->request({{"Kind", "hello"}, {"Text", pin()}})["Kind"] == "welcome") return t;
      } catch (const std::exception&) {
        // Its place taken, or refused at the door: the next try.
      }
    }
    return 0;
  }

  // The host's code as a viewer on this machine has it: naming 127.0.0.1,
  // which is also where the library's connect then comes from.
  json loopbackCode() {
    return {{"Version", 2}, {"Host", "127.0.0.1"}, {"Port", port}, {"Fingerprint", host.identity.fingerprint},
            {"Pin", pin()}};
  }

  // A person at 127.0.0.1 who connects through the library and tries again
  // a second after each failure: the try that was welcomed (its session is
  // closed again), 0 when none of `tries` was; the failures' texts.
  int personTries(int tries, std::vector<std::string>& failures) {
    for (int t = 1; t <= tries; ++t) {
      if (t > 1) std::this_thread::sleep_for(1s);
      try {
        Client viewer;
        viewer.wire = hv::connectToHost(loopbackCode(), [](const std::string&) {});
        viewer.wire->start();
        if (viewer.wire->request({{"Kind", "hello"}, {"Text", pin()}})["Kind"] == "welcome") return t;
      } catch (const std::exception& failed) {
        failures.push_back(failed.what());
      }
    }
    return 0;
  }

  // A TLS connection from source whose first packet, a hello with the text
  // given, has gone whole; the transport to see whether the host closed it.
  struct Greeted {
    std::shared_ptr<hv::TcpRaw> raw;
    std::shared_ptr<hv::Tls> tls;
  };
  Greeted greet(const std::string& source, const std::string& text = "00000000") {
    Greeted greeted;
    greeted.raw = hv::test::connectFrom(source, port);
    greeted.tls = std::make_shared<hv::Tls>(greeted.raw, nullptr, host.identity.fingerprint);
    greeted.tls->writePacket({{"Kind", "hello"}, {"Text", text}});
    return greeted;
  }
  // Waits (bounded) until this many first packets wait for their turn.
  bool turnsAwaitedReach(std::size_t count) {
    for (int i = 0; i < 1000 && host.turnsAwaited() != count; ++i) std::this_thread::sleep_for(10ms);
    return host.turnsAwaited() == count;
  }

  std::shared_ptr<hv::Wire> connect(Inbox& inbox) {
    auto wire = hv::Wire::create(tlsToHost());
    wire->onPacket = [&inbox](const json& packet) {
      std::lock_guard guard(inbox.lock);
      inbox.packets.push_back(packet);
      inbox.arrived.notify_all();
    };
    wire->onClosed = [&inbox] {
      std::lock_guard guard(inbox.lock);
      inbox.closed.store(true);
      inbox.arrived.notify_all();
    };
    wire->start();
    return wire;
  }

  // A status starting with prefix, among those shown since the first `from`.
  // The bound only stops a hung test; the status itself ends the wait.
  bool waitForStatus(const std::string& prefix, std::size_t from = 0) {
    std::unique_lock guard(statusLock);
    return statusArrived.wait_for(guard, 60s, [&] {
      return std::any_of(statuses.begin() + std::ptrdiff_t(std::min(from, statuses.size())), statuses.end(),
                         [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    });
  }
  std::size_t statusesSoFar() {
    std::lock_guard guard(statusLock);
    return statuses.size();
  }

  std::shared_ptr<hv::test::SyntheticDesktop> desktop = std::make_shared<hv::test::SyntheticDesktop>(1920, 1080);
  hv::Host host{u""};
  int port = 0;
  int viewerAddress = 5000;
  // Read by the host's session threads, set by the test.
  std::atomic<int> grant = 3;
  // Written by the host's session threads, under statusLock.
  std::vector<std::string> approvals;
  std::vector<std::string> approvalsSoFar() {
    std::lock_guard guard(statusLock);
    return approvals;
  }
  std::mutex statusLock;
  std::condition_variable statusArrived;
  std::vector<std::string> statuses;
  std::vector<json> hostEvents;
};

TEST_F(HostSession, StatusAndCommands) {
  // No cloud is configured here: the rendezvous gives up at once, leaving
  // TCP sharing on, and the code names no room.
  EXPECT_TRUE(waitForStatus("Yerel paylaşım açık · İnternet hazır değil: "));
  for (const json& request : {json::object(), json{{"Kind", "info"}}, json{{"Kind", "INFO"}}}) {
    const json status = command(request);
    EXPECT_EQ(status["Running"], true);
    EXPECT_EQ(status["SessionActive"], false);
    EXPECT_EQ(status["RtcPreparing"], false);
    EXPECT_TRUE(std::regex_match(status["DeviceId"].get<std::string>(), std::regex("^[1-9][0-9]{8}$")));
    EXPECT_EQ(status["Invitation"]["Port"], port);
    EXPECT_EQ(status["Invitation"]["Version"], 2);
    EXPECT_EQ(status["Invitation"]["Host"], status["LocalHost"]);
  }
  EXPECT_EQ(command({{"Kind", "info"}, {"Address", "198.51.100.4"}})["Invitation"]["Host"], "198.51.100.4");
  EXPECT_EQ(command({{"Kind", "update-lock"}}), json::parse(R"({"Acquired":true})"));
  EXPECT_EQ(command({{"Kind", "update-lock"}}), json::parse(R"({"Acquired":false})"));
  EXPECT_EQ(command({{"Kind", "update-unlock"}}), json::parse(R"({"ok":true})"));
  EXPECT_EQ(command({{"Kind", "update-lock"}}), json::parse(R"({"Acquired":true})"));
  command({{"Kind", "update-unlock"}});
  // A viewer's slot is never freed by an unlock.
  host.sessionSlot.store(true);
  EXPECT_EQ(command({{"Kind", "update-unlock"}}), json::parse(R"({"ok":true})"));
  EXPECT_EQ(command({{"Kind", "update-lock"}}), json::parse(R"({"Acquired":false})"));
  EXPECT_TRUE(host.sessionSlot.load());
  host.sessionSlot.store(false);
  const std::string before = pin();
  const json renewed = command({{"Kind", "renew"}});
  EXPECT_NE(renewed["Invitation"]["Pin"], before);
  EXPECT_EQ(renewed["Invitation"]["Pin"], pin());
  EXPECT_EQ(command({{"Kind", "audio"}}), json::parse(R"({"ok":true})"));
  EXPECT_EQ(command({{"Kind", "configure"}, {"Port", 0}}), json::parse(R"({"Code":1})"));
  EXPECT_THAT([&] { command({{"Kind", "media-invite"}, {"Room", "0123456789ABCDEF01234567"}}); },
              ThrowsMessage<std::runtime_error>(StrEq("Görüşme kodu geçersiz.")));
  EXPECT_THAT([&] { command({{"Kind", "media-invite"}, {"Room", "0123456789abcdef01234567"}}); },
              ThrowsMessage<std::runtime_error>(StrEq("Önce uzak masaüstü bağlantısı kurun.")));
  EXPECT_THAT([&] { command({{"Kind", "start"}, {"Port", 70000}}); },
              ThrowsMessage<std::runtime_error>(StrEq("Port 1–65535 arasında olmalı.")));
}

TEST_F(HostSession, RunningListenerKeepsItsPortAndItsApproval) {
  EXPECT_EQ(command({{"Kind", "start"}, {"Port", port}})["Running"], true);
  EXPECT_THROW(command({{"Kind", "start"}, {"Port", port == 65535 ? 1 : port + 1}}), std::runtime_error);
  EXPECT_EQ(command({{"Kind", "info"}})["Invitation"]["Port"], port);
  EXPECT_THROW(command({{"Kind", "diagnostic-start"}}), std::runtime_error);
  // Another host cannot take the port while this one listens.
  hv::Host other(u"");
  EXPECT_THAT([&] { hv::hostCommand(other, {{"Kind", "start"}, {"Port", port}}); },
              ThrowsMessage<std::runtime_error>(StrEq("Port kullanılıyor; paylaşım başlatılamadı.")));
  EXPECT_FALSE(other.running.load());
  // After a self-test run, stop gives the user's approval back.
  EXPECT_EQ(command({{"Kind", "stop"}})["Running"], false);
  const json diagnostic = command({{"Kind", "diagnostic-start"}});
  EXPECT_EQ(diagnostic["Running"], true);
  EXPECT_GT(diagnostic["Invitation"]["Port"].get<int>(), 0);
  command({{"Kind", "stop"}});
  EXPECT_EQ(host.onPermission("x").view, 1);  // the test's grant of 3, not the fixed view+files
  EXPECT_EQ(host.onPermission("x").files, 0);
}

// Sharing stopped after the host side ended a session starts again on the
// same port at once, although the ended connection waits out TIME_WAIT on it.
TEST_F(HostSession, SharingStartsAgainOnItsPortAfterTheHostEndedASession) {
  host.viewerSilenceLimit = 1s;  // the viewer's pings come every 15 s
  for (const std::string ending : {"disconnect", "refusal", "silence"}) {
    grant = ending == "refusal" ? 0 : 3;
    auto c = client();
    if (ending == "refusal") {
      EXPECT_THROW(c->wire->request({{"Kind", "hello"}, {"Text", pin()}}), std::runtime_error);
    } else {
      c->wire->request({{"Kind", "hello"}, {"Text", pin()}, {"X", 1}, {"Y", 1}});
      if (ending == "disconnect") command({{"Kind", "disconnect"}});
    }
    c->wire->joinReader();  // the host closed the connection first
    EXPECT_TRUE(c->inbox.closed.load()) << ending;
    EXPECT_EQ(command({{"Kind", "stop"}})["Running"], false) << ending;
    EXPECT_EQ(command({{"Kind", "start"}, {"Port", port}})["Running"], true) << ending;
    EXPECT_EQ(command({{"Kind", "info"}})["Invitation"]["Port"], port) << ending;
  }
  // Still exclusive: a second host cannot listen on the port beside it.
  hv::Host other(u"");
  EXPECT_THAT([&] { hv::hostCommand(other, {{"Kind", "start"}, {"Port", port}}); },
              ThrowsMessage<std::runtime_error>(StrEq("Port kullanılıyor; paylaşım başlatılamadı.")));
  EXPECT_EQ(command({{"Kind", "stop"}})["RtcPreparing"], false);
}

TEST_F(HostSession, WrongFirstPacketsAreRefusedAfterAPauseAndClosed) {
  for (const json& first : {json{{"Kind", "hello"}, {"Text", "00000000"}}, json{{"Kind", "ping"}},
                            json{{"Kind", "hello"}, {"Text", pin().substr(0, 7)}}}) {
    auto c = client();
    auto& inbox = c->inbox;
    auto& wire = c->wire;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THAT([&] { wire->request(first); },
                ThrowsMessage<std::runtime_error>(StrEq("PIN yanlış veya kod yenilenmiş."))) << first;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    wire->joinReader();  // the host closed the connection after its answer
    EXPECT_TRUE(inbox.closed.load());
  }
  EXPECT_TRUE(approvalsSoFar().empty());
}

// Connections are handled side by side, but wrong PINs are still answered one
// per second for the whole host: guessing over many connections at once is
// no faster than over one. The right PIN does not wait behind them.
TEST_F(HostSession, WrongPinsOverParallelConnectionsAreAnsweredOnePerSecond) {
  constexpr int kGuessers = 3;
  std::vector<std::shared_ptr<hv::Tls>> guessers;
  for (int i = 0; i < kGuessers; ++i) guessers.push_back(tlsToHost());
  const auto started = std::chrono::steady_clock::now();
  for (auto& tls : guessers) tls->writePacket({{"Kind", "hello"}, {"Text", "00000000"}});
  auto viewer = client();
  EXPECT_EQ(viewer->wire->request({{"Kind", "hello"}, {"Text", pin()}})["Kind"], "welcome");
  for (auto& tls : guessers)
    EXPECT_EQ(tls->readPacket()["Text"], "PIN yanlış veya kod yenilenmiş.");
  EXPECT_GE(std::chrono::steady_clock::now() - started, kGuessers * 1s);
}

// A first packet whose PIN is not text is a wrong guess like any other:
// refused after the pause, then closed.
TEST_F(HostSession, FirstPacketsOfOtherTypesAreRefusedLikeAWrongPin) {
  for (const json& first : {json{{"Kind", "hello"}, {"Text", std::stoll(pin())}}}) {
    auto tls = tlsToHost();
    const auto started = std::chrono::steady_clock::now();
    tls->writePacket(first);
    const json reply = tls->readPacket();
    EXPECT_EQ(reply, json({{"Kind", "error"}, {"Reply", ""}, {"Text", "PIN yanlış veya kod yenilenmiş."}})) << first;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s) << first;
    EXPECT_THROW(tls->readPacket(), std::runtime_error) << first;  // closed
  }
  EXPECT_TRUE(approvalsSoFar().empty());
}

// A packet that is no object, or whose "Kind" or "Reply" is not text, breaks
// the envelope of every message: the connection ends at once, unanswered.
TEST_F(HostSession, PacketsOutsideTheEnvelopeEndTheConnection) {
  for (const json& first : {json{{"Kind", 5}, {"Text", pin()}}, json{{"Kind", json::array({"hello"})}, {"Text", pin()}},
                            json{{"Kind", "hello"}, {"Text", pin()}, {"Reply", 1}}, json::array({"hello", pin()}),
                            json("hello"), json(42), json(nullptr)}) {
    auto tls = tlsToHost();
    tls->writePacket(first);
    EXPECT_THROW(tls->readPacket(), std::runtime_error) << first;  // closed, nothing sent
  }
  EXPECT_TRUE(approvalsSoFar().empty());
}

TEST_F(HostSession, RefusalUsesUpThePin) {
  grant = 0;
  const std::string before = pin();
  auto c = client();
  auto& wire = c->wire;
  EXPECT_THAT([&] { wire->request({{"Kind", "hello"}, {"Text", before}, {"X", 1}, {"Y", 1}}); },
              ThrowsMessage<std::runtime_error>(StrEq("Uzak kullanıcı bağlantıyı reddetti.")));
  EXPECT_NE(pin(), before);
  EXPECT_EQ(approvalsSoFar(), std::vector<std::string>{"TCP bağlantısı"});
}

// Viewers that came with one code, side by side: the first question uses the
// PIN up, whatever the user answers, and every other viewer is refused while
// that question is still open, not asked in its turn.
TEST_F(HostSession, OneCodeRaisesOneQuestionForViewersSideBySide) {
  for (const int answer : {0, 3}) {
    SCOPED_TRACE(answer);
    constexpr int kViewers = 6;
    std::mutex lock;
    std::condition_variable changed;
    int questions = 0;
    bool answered = false;
    std::vector<std::string> results;
    // The user takes their time: the question stays open until the test answers it.
    host.onPermission = [&](const std::string&) {
      std::unique_lock guard(lock);
      ++questions;
      changed.wait_for(guard, 30s, [&] { return answered; });
      return hv::Permission::fromBits(answer);
    };
    const std::string code = pin();
    std::vector<std::unique_ptr<Client>> viewers;
    for (int i = 0; i < kViewers; ++i) viewers.push_back(client());
    std::vector<std::thread> waiting;
    for (auto& viewer : viewers)
      waiting.emplace_back([&, wire = viewer->wire] {
        std::string result;
        try {
          result = wire->request({{"Kind", "hello"}, {"Text", code}})["Kind"];
        } catch (const std::runtime_error& refused) {
          result = refused.what();
        }
        std::lock_guard guard(lock);
        results.push_back(result);
        changed.notify_all();
      });
    {
      std::unique_lock guard(lock);
      changed.wait_for(guard, 30s, [&] { return results.size() == kViewers - 1; });
      EXPECT_EQ(questions, 1);
      // Compared after the question used the PIN up, or told the host is busy
      // while the question holds the session's place.
      EXPECT_THAT(results, testing::Each(testing::AnyOf(StrEq("PIN yanlış veya kod yenilenmiş."),
                                                        StrEq("Bu bilgisayar şu anda başka bir bağlantıyla meşgul."))));
      answered = true;
      changed.notify_all();
    }
    for (auto& thread : waiting) thread.join();
    EXPECT_EQ(questions, 1);
    EXPECT_THAT(results, testing::Contains(answer == 0 ? "Uzak kullanıcı bağlantıyı reddetti." : "welcome"));
    EXPECT_NE(pin(), code);
  }
}

TEST_F(HostSession, RunningSessionAnswersByRights) {
  grant = 1;  // view only
  auto c = client();
  auto& inbox = c->inbox;
  auto& wire = c->wire;
  const json welcome = wire->request({{"Kind", "hello"}, {"Text", pin()}, {"X", 1}, {"Y", 0}, {"Ticket", ""}});
  EXPECT_EQ(welcome["Monitor"], "");  // "Y" 0 keeps the whole virtual screen
  EXPECT_TRUE(waitForStatus("● Bağlı · TCP bağlantısı"));
  EXPECT_EQ(command({{"Kind", "info"}})["SessionActive"], true);
  EXPECT_EQ(wire->request({{"Kind", "ping"}}).size(), 1u);  // only "Reply"
  EXPECT_EQ(wire->request({{"Kind", "session-ready"}}).size(), 1u);
  EXPECT_THAT([&] { wire->request({{"Kind", "list"}}); },
              ThrowsMessage<std::runtime_error>(StrEq("Dosya erişimi için izin verilmedi.")));
  EXPECT_THAT([&] { wire->request({{"Kind", "media-invite"}, {"Room", "ABCDEF0123456789abcdef01"}}); },
              ThrowsMessage<std::runtime_error>(StrEq("Görüşme kodu geçersiz.")));
  EXPECT_EQ(wire->request({{"Kind", "media-invite"}, {"Room", "abcdef0123456789abcdef01"}}).size(), 1u);
  // A one-way request that fails is answered with an empty "Reply".
  wire->send({{"Kind", "monitor"}, {"Monitor", "GONE"}});
  const auto error = inbox.next("error");
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, json::parse(R"({"Kind":"error","Reply":"","Text":"Seçili ekran artık bağlı değil."})"));
  // Input without the control right has no effect and no answer.
  wire->send({{"Kind", "input"}, {"Text", "key"}, {"Number", 65}, {"Flag", true}, {"Monitor", ""}});
  wire->request({{"Kind", "ping"}});
  EXPECT_TRUE(desktop->takeInput().empty());
  {
    std::lock_guard guard(statusLock);
    ASSERT_EQ(hostEvents.size(), 1u);
    EXPECT_EQ(hostEvents[0]["Room"], "abcdef0123456789abcdef01");
  }
  // The host command reaches the viewer as a one-way packet.
  EXPECT_EQ(command({{"Kind", "media-invite"}, {"Room", "00000000000000000000000a"}}), json::parse(R"({"ok":true})"));
  EXPECT_TRUE(inbox.next("media-invite"));
  const auto before = statusesSoFar();
  wire->close();
  wire->joinReader();
  EXPECT_TRUE(waitForStatus("● Paylaşım açık · Bağlantı bekleniyor", before));
}

TEST_F(HostSession, ViewerSoundIsCheckedLevelledAndNeverEndsTheSession) {
  grant = 1;
  // Playback on but no packet that could be played: nothing here needs a
  // sound server.
  EXPECT_EQ(command({{"Kind", "audio"}, {"Playback", true}}), json::parse(R"({"ok":true})"));
  auto c = client();
  c->wire->request({{"Kind", "hello"}, {"Text", pin()}, {"X", 1}, {"Y", 1}, {"Ticket", ""}});
  const std::string tooLong = hv::base64Encode(hv::Bytes(321, 0xFF));
  const std::string packet = hv::base64Encode(hv::Bytes(320, 0xFF));
  for (const json& bad : {json{{"Kind", "audio"}, {"Source", "microphone"}, {"Data", tooLong}, {"Level", 0.5}},
                          json{{"Kind", "audio"}, {"Source", "speaker"}, {"Data", packet}, {"Level", 0.5}}}) {
    c->wire->send(bad);
    const auto error = c->inbox.next("error");
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, json::parse(R"({"Kind":"error","Reply":"","Text":"Ses paketi geçersiz."})"));
  }
  // With playback off the packet is not played, and its level still reported.
  EXPECT_EQ(command({{"Kind", "audio"}}), json::parse(R"({"ok":true})"));
  c->wire->send({{"Kind", "audio"}, {"Source", "desktop"}, {"Data", packet}, {"Level", 0.25}});
  EXPECT_EQ(c->wire->request({{"Kind", "ping"}}).size(), 1u);
  std::lock_guard guard(statusLock);
  ASSERT_EQ(hostEvents.size(), 1u);
  EXPECT_EQ(hostEvents[0], json::parse(R"({"Kind":"audio-level","Level":0.25,"Local":false,"Source":"desktop"})"));
}

TEST_F(HostSession, PictureSettingsShapeTheStream) {
  auto c = client();
  auto& inbox = c->inbox;
  auto& wire = c->wire;
  wire->request({{"Kind", "hello"}, {"Text", pin()}, {"X", 1}, {"Y", 1}});
  const auto first = inbox.next("frame-start");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, json::parse(R"({"Kind":"frame-start","Monitor":"SYN-1","X":1920,"Y":1080})"));
  for (int tile = 0; tile < 12; ++tile) {
    const auto packet = inbox.next("tile");
    ASSERT_TRUE(packet);
    EXPECT_EQ((*packet)["X"], (tile % 4) * 512);
    EXPECT_EQ((*packet)["Y"], (tile / 4) * 512);
  }
  ASSERT_TRUE(inbox.next("frame-end"));
  // Width 500 is raised to 800; the new size repaints everything as JPEG.
  wire->send({{"Kind", "quality"}, {"X", 500}, {"Text", "PNG"}, {"Number", 80}, {"IntervalMs", 0}});
  // The frame thread reads each setting when it needs it, so one picture
  // made while the request arrived may still have the old size.
  std::optional<json> scaled;
  for (int picture = 0; picture < 3; ++picture) {
    scaled = inbox.next("frame-start");
    if (!scaled || (*scaled)["X"] == 800) break;
  }
  ASSERT_TRUE(scaled);
  EXPECT_EQ((*scaled)["X"], 800);
  EXPECT_EQ((*scaled)["Y"], 450);
  const auto tile = inbox.next("tile");
  ASSERT_TRUE(tile);
  const auto data = hv::base64Decode((*tile)["Data"].get<std::string>());
  EXPECT_EQ(data[0], 0xFF);  // JPEG: "PNG" in capitals is not "png"
  EXPECT_EQ(data[1], 0xD8);
}

// The frame thread on a desktop that reports its changes, as X with XDAMAGE
// does: a still screen is not captured again, a change is, at once unless
// the interval since the last picture has not passed yet.
class ChangeDrivenSession : public HostSession {
 protected:
  using Clock = std::chrono::steady_clock;

  void SetUp() override {
    HostSession::SetUp();
    // Two tiles are enough and keep the pictures cheap.
    desktop->setMonitors({{"SYN-1", {0, 0, 1024, 512}, true}}, {0, 0, 1024, 512});
    desktop->reportChanges();
  }

  // From `since` to the first capture after it. Timing is taken at the
  // capture: when the picture reaches the test depends on how busy the
  // machine is, which says nothing about when the host decided to make it.
  // Waits up to `longest` for that capture; Clock::duration::max() without one.
  Clock::duration untilCapture(Clock::time_point since, Clock::duration longest = Clock::duration::zero()) {
    const auto until = Clock::now() + longest;
    for (;;) {
      for (const auto when : desktop->grabTimes())
        if (when >= since) return when - since;
      if (Clock::now() >= until) return Clock::duration::max();
      std::this_thread::sleep_for(5ms);
    }
  }

  // Admits a client and waits for its first, full picture.
  std::unique_ptr<Client> admitted(int tiles = 1) {
    auto c = client();
    c->wire->request({{"Kind", "hello"}, {"Text", pin()}, {"X", tiles}, {"Y", 1}});
    EXPECT_TRUE(c->inbox.next(tiles == 1 ? "frame-end" : "frame"));
    return c;
  }
};

TEST_F(ChangeDrivenSession, AStillScreenIsNotCapturedAgainUntilItChanges) {
  auto c = admitted();
  const int grabs = desktop->grabs();
  // Far more than the 33 ms interval, less than the longest still spell.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(desktop->grabs(), grabs);
  desktop->changeTiles(1);
  const auto start = c->inbox.next("frame-start");
  ASSERT_TRUE(start);
  const auto tile = c->inbox.next("tile");
  ASSERT_TRUE(tile);
  EXPECT_EQ((*tile)["X"], 0);
  ASSERT_TRUE(c->inbox.next("frame-end"));
  EXPECT_EQ(desktop->grabs(), grabs + 1);
}

TEST_F(ChangeDrivenSession, AChangeWaitsOutTheIntervalAndIsCapturedAtOnceAfterIt) {
  auto c = admitted();
  c->wire->send({{"Kind", "quality"}, {"IntervalMs", 1000}, {"Number", 95}, {"Text", "png"}, {"X", 0}});
  c->wire->request({{"Kind", "ping"}});  // the host has stored the interval
  // Timed at the captures: pictures of the admission may still be on their
  // way here, and when they arrive depends on how busy the machine is. Once
  // no capture has come for longer than the interval, the frame thread waits
  // for a change, so the next capture is the change's own and not a late
  // picture of the admission or of the new setting.
  for (int i = 0, before = -1; i < 20 && desktop->grabs() != before; ++i) {
    before = desktop->grabs();
    std::this_thread::sleep_for(1100ms);
  }
  const auto first = Clock::now();
  desktop->changeTiles(1);
  ASSERT_LT(untilCapture(first, 10s), 10s);
  const auto captured = first + untilCapture(first);
  // Inside the interval: the interval is the shortest period between pictures.
  const auto second = Clock::now();
  desktop->changeTiles(1);
  ASSERT_LT(untilCapture(second, 10s), 10s);
  const auto shown = second + untilCapture(second);
  EXPECT_GT(shown, captured);
  // The interval runs from when the frame thread woke for the first change,
  // which is after `first` however busy the machine is; the capture itself
  // may come later within it, so it is no measure of when the interval began.
  EXPECT_GE(shown - first, 1000ms);
  // Past it, the picture follows the change at once instead of the next tick,
  // which would come about 950 ms after the change.
  std::this_thread::sleep_until(shown + 1050ms);
  const auto changed = Clock::now();
  desktop->changeTiles(1);
  EXPECT_LT(untilCapture(changed, 10s), 750ms);
}

TEST_F(ChangeDrivenSession, ANewPictureSettingIsShownWithoutAScreenChange) {
  desktop->setMonitors({{"LEFT", {0, 0, 512, 512}, true}, {"RIGHT", {512, 0, 1024, 512}, false}}, {0, 0, 1024, 512});
  auto c = admitted();
  std::this_thread::sleep_for(100ms);  // the frame thread waits for a change by now
  auto started = Clock::now();
  c->wire->send({{"Kind", "quality"}, {"IntervalMs", 33}, {"Number", 95}, {"Text", "jpeg"}, {"X", 0}});
  const auto tile = c->inbox.next("tile");
  ASSERT_TRUE(tile);
  EXPECT_EQ(hv::base64Decode((*tile)["Data"].get<std::string>())[0], 0xFF);  // JPEG now
  // Without the wake the still screen would wait for a change that never
  // comes: any bound well short of "never" tells them apart.
  EXPECT_LT(untilCapture(started), 2s);
  ASSERT_TRUE(c->inbox.next("frame-end"));
  std::this_thread::sleep_for(100ms);
  started = Clock::now();
  c->wire->send({{"Kind", "monitor"}, {"Monitor", "RIGHT"}});
  const auto start = c->inbox.next("frame-start");
  ASSERT_TRUE(start);
  EXPECT_EQ((*start)["Monitor"], "RIGHT");
  EXPECT_LT(untilCapture(started), 2s);
}

TEST_F(ChangeDrivenSession, WholePicturesStillGoOutEveryInterval) {
  auto c = admitted(0);
  for (int picture = 0; picture < 5; ++picture) ASSERT_TRUE(c->inbox.next("frame"));
  // A still screen, captured all the same: one interval apart, not the
  // second that a still screen waits in tile mode.
  const auto grabbed = desktop->grabTimes();
  ASSERT_GE(grabbed.size(), 5u);
  for (std::size_t i = grabbed.size() - 4; i < grabbed.size(); ++i) EXPECT_LT(grabbed[i] - grabbed[i - 1], 900ms);
}

// A first packet whose bytes keep coming is not cut for being slow: a
// viewer's hello with the PIN, one byte every 200 ms over several admission
// limits, is welcomed, also when the user then takes longer than the limit
// to answer. One whose bytes stop, and a connection that never begins its
// handshake, are closed, no sooner than the limit after their last byte.
TEST_F(HostSession, AFirstPacketWhoseBytesKeepComingIsWelcomedAndOneThatStallsIsClosed) {
  using Clock = std::chrono::steady_clock;
  host.admissionLimit = 1s;
  host.onPermission = [](const std::string&) {
    std::this_thread::sleep_for(1500ms);
    return hv::Permission::fromBits(3);
  };
  std::string hello;
  hv::framePacket(hello, {{"Kind", "hello"}, {"Text", pin()}, {"Id", "T"}});
  // Each byte goes as a record of its own, as over a slow link; last: the
  // moment before the last one went, which the host cannot have heard sooner.
  const auto trickle = [](hv::Tls& tls, const std::string& bytes, std::size_t count, Clock::time_point& last) {
    for (std::size_t i = 0; i < count; ++i) {
      last = Clock::now();
      tls.writeAll(reinterpret_cast<const unsigned char*>(&bytes[i]), 1);
      std::this_thread::sleep_for(200ms);
    }
  };
  const auto idle = hv::test::connectFrom("127.0.0.2", port);
  auto stalling = tlsToHost();
  std::string stallEnd;
  Clock::duration stalledFor{};
  std::thread stall([&] {
    Clock::time_point last = Clock::now();
    try {
      trickle(*stalling, hello, 5, last);
      stalling->readPacket();
    } catch (const std::exception& closed) {
      stallEnd = closed.what();
    }
    stalledFor = Clock::now() - last;
  });
  auto viewer = tlsToHost();
  const auto started = Clock::now();
  Clock::time_point last;
  try {
    trickle(*viewer, hello, hello.size(), last);
  } catch (const std::exception& cut) {
    ADD_FAILURE() << "the viewer's hello was cut: " << cut.what();
    stall.join();
    return;
  }
  EXPECT_GT(Clock::now() - started, 5 * host.admissionLimit);
  std::optional<json> welcome;
  while (!welcome) {
    const json packet = viewer->readPacket();  // the host's pictures may come first
    if (packet.value("Reply", "") == "T") welcome = packet;
  }
  EXPECT_EQ(welcome->value("Kind", ""), "welcome");
  stall.join();
  EXPECT_EQ(stallEnd, "Bağlantı kapandı.");
  EXPECT_GE(stalledFor, host.admissionLimit);
  EXPECT_EQ(closedAmong({idle}, 1), 1);
}

// A viewer's transport that can hold back what its TLS writes, so that the
// test sends the bytes of a record at a pace of its own.
class HeldBackRaw final : public hv::Raw {
 public:
  explicit HeldBackRaw(std::shared_ptr<hv::TcpRaw> socket) : socket(std::move(socket)) {}
  int read(unsigned char* buffer, std::size_t length) override { return socket->read(buffer, length); }
  int write(const unsigned char* data, std::size_t length) override {
    if (!holding) return socket->write(data, length);
    held.append(reinterpret_cast<const char*>(data), length);
    return static_cast<int>(length);
  }
  void close() override { socket->close(); }
  void waitReady(bool forWrite, std::chrono::milliseconds timeout) override { socket->waitReady(forWrite, timeout); }

  const std::shared_ptr<hv::TcpRaw> socket;
  bool holding = false;
  std::string held;
};

// A hello that arrives as one TLS record, a byte a second, takes longer
// than the host's limit for a connection before its welcome (10 s) and than
// a packet's 60 s without progress, yet its bytes keep coming: it is
// welcomed, and nothing is logged as silent for it. Beside it, a connection
// that finishes its handshake and then sends nothing is closed at the limit
// with the log's line for it, and one that never begins its handshake too.
TEST_F(HostSession, AHelloArrivingSlowlyAsOneRecordIsWelcomedAndASilentConnectionIsClosedAtTheLimit) {
  using Clock = std::chrono::steady_clock;
  ASSERT_EQ(host.admissionLimit, 10s);
  const auto log = *hv::platform::localAppDataFolder() / "Halvio" / "Logs" / "native.log";
  const std::string silentLine = "Görüntüleyiciden 10000 ms boyunca veri gelmedi; bağlantı tamamlanmadan kapatıldı.";
  const auto silentLines = [&] {
    std::ifstream file(log);
    std::string line;
    int count = 0;
    while (std::getline(file, line)) count += line.find(silentLine) != std::string::npos;
    return count;
  };
  const int silentBefore = silentLines();

  auto raw = std::make_shared<HeldBackRaw>(hv::test::connectFrom("127.0.0.2", port));
  auto viewer = std::make_shared<hv::Tls>(raw, nullptr, host.identity.fingerprint);
  raw->holding = true;
  viewer->writePacket({{"Kind", "hello"}, {"Text", pin()}, {"Id", "T"}});
  raw->holding = false;
  const std::string record = raw->held;
  // One application-data record: its header, then the rest it names.
  ASSERT_GE(record.size(), 5u);
  ASSERT_EQ(record[0], 23);
  ASSERT_EQ(record.size(), 5 + ((std::size_t(std::uint8_t(record[3])) << 8) | std::uint8_t(record[4])));

  // The silent one's last byte goes within its handshake, before this side
  // has seen the handshake end: the host may close it no sooner than the
  // limit after the handshake began.
  Clock::time_point silentFrom;
  std::string silentEnd;
  Clock::duration silentFor{};
  std::thread silent([&] {
    try {
      silentFrom = Clock::now();
      auto quiet = std::make_shared<hv::Tls>(hv::test::connectFrom("127.0.0.3", port), nullptr,
                                             host.identity.fingerprint);
      quiet->readPacket();
    } catch (const std::exception& closed) {
      silentEnd = closed.what();
    }
    silentFor = Clock::now() - silentFrom;
  });
  const auto idle = hv::test::connectFrom("127.0.0.4", port);

  const auto started = Clock::now();
  std::string cut;
  for (const char byte : record) {
    if (raw->socket->write(reinterpret_cast<const unsigned char*>(&byte), 1) != 1) {
      cut = "cut after " + std::to_string(std::chrono::duration<double>(Clock::now() - started).count()) + " s";
      break;
    }
    std::this_thread::sleep_for(1s);
  }
  silent.join();
  EXPECT_EQ(silentEnd, "Bağlantı kapandı.");
  EXPECT_GE(silentFor, host.admissionLimit);
  EXPECT_EQ(closedAmong({idle}, 1), 1);
  ASSERT_EQ(cut, "");
  EXPECT_GT(Clock::now() - started, 60s);
  std::optional<json> welcome;
  while (!welcome) {
    const json packet = viewer->readPacket();  // the host's pictures may come first
    if (packet.value("Reply", "") == "T") welcome = packet;
  }
  EXPECT_EQ(welcome->value("Kind", ""), "welcome");
  // The one silent connection after its handshake, and only it, was logged so.
  EXPECT_EQ(silentLines() - silentBefore, 1);
}

// Clients that finish TLS and then hold on with a byte every few seconds,
// reconnecting whenever cut, do not keep a viewer out: connections are
// handled side by side until one gives the PIN.
TEST_F(HostSession, AViewerGetsInBesideManyClientsThatHoldTheirConnections) {
  hv::test::TricklingClients holders(32, "127.0.0.2", port, host.identity.fingerprint);
  ASSERT_TRUE(holders.waitForHandshakes(8));
  auto viewer = client();
  EXPECT_EQ(viewer->wire->request({{"Kind", "hello"}, {"Text", pin()}})["Kind"], "welcome");
  EXPECT_EQ(command({{"Kind", "info"}})["SessionActive"], true);
}

// While a viewer's session runs, a further viewer is told at once that the
// host is busy, with the current code or a wrong one alike: no PIN is
// compared, so the answer says nothing of it, and the code still admits
// once the session is over. The session goes on meanwhile.
TEST_F(HostSession, WhileASessionRunsAFurtherViewerIsToldTheHostIsBusy) {
  grant = 1;
  auto first = client();
  ASSERT_EQ(first->wire->request({{"Kind", "hello"}, {"Text", pin()}, {"X", 0}})["Kind"], "welcome");
  const std::string code = pin();  // renewed by the first viewer's question
  for (const std::string& offered : {code, std::string("00000000")}) {
    auto further = client();
    EXPECT_THAT([&] { further->wire->request({{"Kind", "hello"}, {"Text", offered}}); },
                ThrowsMessage<std::runtime_error>(StrEq("Bu bilgisayar şu anda başka bir bağlantıyla meşgul.")));
    further->wire->joinReader();  // the host closed it after the answer
    EXPECT_TRUE(further->inbox.closed.load());
  }
  EXPECT_EQ(host.wrongPinsSoFar(), 0u);  // none compared, none kept for the pause of a wrong one
  EXPECT_EQ(pin(), code);
  EXPECT_EQ(approvalsSoFar().size(), 1u);
  // The running session still streams and answers.
  ASSERT_TRUE(first->inbox.next("frame"));
  EXPECT_EQ(first->wire->request({{"Kind", "ping"}}).size(), 1u);
  first.reset();
  for (int i = 0; i < 1000 && host.sessionSlot.load(); ++i) std::this_thread::sleep_for(10ms);
  auto next = client();
  EXPECT_EQ(next->wire->request({{"Kind", "hello"}, {"Text", code}})["Kind"], "welcome");
}

// When every place is taken, a newcomer takes the place of a connection of
// an address that holds at least two more than its own; one whose address
// would then hold as many as any other is turned away before TLS.
TEST_F(HostSession, WhenThePlacesAreTakenAConnectionOfTheBusiestAddressesMakesRoom) {
  host.connectionLimit = 4;
  host.admissionLimit = 60s;  // the held connections send nothing
  host.silentLimit = 60s;     // and count as waiting for their handshake
  // Three from one address, one from another, each waiting for its first byte.
  std::vector<std::shared_ptr<hv::TcpRaw>> third, fourth, fifth;
  for (int i = 0; i < 3; ++i) third.push_back(hv::test::connectFrom("127.0.0.3", port));
  fourth.push_back(hv::test::connectFrom("127.0.0.4", port));
  for (int i = 0; i < 500 && host.placesHeld() < 4; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(host.placesHeld(), 4u);
  // 127.0.0.5 holds none: 127.0.0.3, with three, makes room.
  fifth.push_back(hv::test::connectFrom("127.0.0.5", port));
  EXPECT_EQ(closedAmong(third, 1), 1);
  // With one more, 127.0.0.5 would hold as many as 127.0.0.3.
  auto turnedAway = hv::test::connectFrom("127.0.0.5", port);
  EXPECT_EQ(closedAmong({turnedAway}, 1), 1);
  // A viewer from an address that holds none gets in; 127.0.0.3 makes room again.
  auto viewer = client();
  EXPECT_EQ(closedAmong(third, 2), 2);
  EXPECT_EQ(viewer->wire->request({{"Kind", "hello"}, {"Text", pin()}})["Kind"], "welcome");
  // Those kept are open still.
  const auto closed = [](const auto& raws) {
    return std::count_if(raws.begin(), raws.end(), [](const auto& raw) { return closedByHost(*raw); });
  };
  EXPECT_EQ(closed(third), 2);
  EXPECT_EQ(closed(fourth), 0);
  EXPECT_EQ(closed(fifth), 0);
  EXPECT_EQ(host.wrongPinsSoFar(), 0u);
}

// Of the busiest addresses' connections, one that has sent nothing whole for
// a while makes room first; one whose packet waits for its turn at the PIN
// (never compared yet, so cutting it tells nothing) only when they have
// none.
TEST_F(HostSession, ASilentConnectionMakesRoomBeforeOneWhosePacketWaitsItsTurn) {
  host.silentLimit = 0ms;  // every silent one counts as silent for a while
  host.connectionLimit = 3;
  host.guessLimit = 0;  // no PIN is compared: every first packet waits
  host.admissionLimit = 60s;
  std::string hello;
  hv::framePacket(hello, {{"Kind", "hello"}, {"Text", "00000000"}});
  const auto greet = [&](const std::string& source) {
    auto tls = std::make_shared<hv::Tls>(hv::test::connectFrom(source, port), nullptr, host.identity.fingerprint);
    tls->writeAll(reinterpret_cast<const unsigned char*>(hello.data()), hello.size());
    return tls;
  };
  auto waiting = greet("127.0.0.3");
  for (int i = 0; i < 1000 && host.turnsAwaited() < 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(host.turnsAwaited(), 1u);
  std::vector<std::shared_ptr<hv::TcpRaw>> silentThird{hv::test::connectFrom("127.0.0.3", port)};
  std::vector<std::shared_ptr<hv::TcpRaw>> silentOthers{hv::test::connectFrom("127.0.0.4", port)};
  for (int i = 0; i < 500 && host.placesHeld() < 3; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(host.placesHeld(), 3u);
  silentOthers.push_back(hv::test::connectFrom("127.0.0.5", port));
  EXPECT_EQ(closedAmong(silentThird, 1), 1);
  // All hold one now; of them, a silent one goes.
  silentOthers.push_back(hv::test::connectFrom("127.0.0.6", port));
  EXPECT_EQ(closedAmong(silentOthers, 1), 1);
  EXPECT_EQ(host.turnsAwaited(), 1u);
  // Two waiting first packets from one address, which holds every place
  // but one: one of them makes room for a newcomer from another address.
  host.connectionLimit = 2;
  silentOthers.clear();
  for (int i = 0; i < 1000 && host.placesHeld() > 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(host.placesHeld(), 1u);
  auto second = greet("127.0.0.3");
  for (int i = 0; i < 1000 && (host.turnsAwaited() < 2 || host.placesHeld() > 2); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(host.turnsAwaited(), 2u);
  std::vector<std::shared_ptr<hv::TcpRaw>> newcomer{hv::test::connectFrom("127.0.0.7", port)};
  for (int i = 0; i < 1000 && host.turnsAwaited() > 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(host.turnsAwaited(), 1u);
  EXPECT_FALSE(closedByHost(*newcomer[0]));
  EXPECT_EQ(host.wrongPinsSoFar(), 0u);
}

// A connection whose first packet has come whole makes room only when none
// that has not can; and a viewer whose waiting connection was cut for one
// that stood ahead of it is not turned away on its next try for that cut:
// it takes the place of a connection it stands ahead of, as any newcomer.
TEST_F(HostSession, AViewerWhoseConnectionWasCutIsNotTurnedAwayForItOnItsNextTry) {
  host.guessLimit = 0;  // no PIN is compared: every first packet waits its turn
  host.connectionLimit = 4;
  host.admissionLimit = 60s;
  host.silentLimit = 0ms;
  // The viewer's try, and an earlier one of it still waiting, beside another
  // address's and a connection that never begins its handshake.
  const auto first = greet("127.0.0.3");
  ASSERT_TRUE(turnsAwaitedReach(1));
  const auto earlier = greet("127.0.0.3");
  const auto other = greet("127.0.0.4");
  ASSERT_TRUE(turnsAwaitedReach(3));
  const auto silentOne = hv::test::connectFrom("127.0.0.7", port);
  for (int i = 0; i < 500 && host.placesHeld() < 4; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(host.placesHeld(), 4u);
  // A newcomer from an address that holds none: the silent one makes room,
  // although the viewer's address holds two.
  const auto fifth = greet("127.0.0.5");
  EXPECT_EQ(closedAmong({silentOne}, 1), 1);
  ASSERT_TRUE(turnsAwaitedReach(4));
  // The next: of those waiting, the one of the viewer's two whose turn would
  // come last makes room.
  const auto eighth = greet("127.0.0.8");
  EXPECT_EQ(closedAmong({earlier.raw}, 1), 1);
  ASSERT_TRUE(turnsAwaitedReach(4));
  for (const auto* kept : {&first, &other, &fifth, &eighth}) EXPECT_FALSE(closedByHost(*kept->raw));
  // An address comes with three connections while there is room for them.
  host.connectionLimit = 7;
  std::vector<Greeted> crowd;
  for (int i = 0; i < 3; ++i) crowd.push_back(greet("127.0.0.6"));
  ASSERT_TRUE(turnsAwaitedReach(7));
  host.connectionLimit = 6;
  // The viewer's next try stands ahead of those: one of them makes room.
  const auto next = greet("127.0.0.3");
  std::vector<std::shared_ptr<hv::TcpRaw>> crowdRaws;
  for (const auto& c : crowd) crowdRaws.push_back(c.raw);
  EXPECT_EQ(closedAmong(crowdRaws, 1), 1);
  ASSERT_TRUE(turnsAwaitedReach(7));  // the six kept and the viewer's next
  EXPECT_FALSE(closedByHost(*next.raw));
  EXPECT_EQ(host.wrongPinsSoFar(), 0u);
}

// A try turned away before TLS, every place taken by connections that stand
// level with it, is told that the computer is busy, not that no connection
// could be made; once a place is free the same code gets in.
TEST_F(HostSession, ATryTurnedAwayAtTheDoorIsToldTheComputerIsBusy) {
  host.guessLimit = 0;
  host.connectionLimit = 2;
  host.admissionLimit = 60s;
  auto third = std::make_unique<Greeted>(greet("127.0.0.3"));
  const auto fourth = greet("127.0.0.4");
  ASSERT_TRUE(turnsAwaitedReach(2));
  std::vector<std::string> lines;
  const char* const busy = "Bu bilgisayar şu anda gelen bağlantılarla meşgul; biraz sonra yeniden deneyin.";
  EXPECT_THAT([&] { hv::connectToHost(loopbackCode(), [&](const std::string& line) { lines.push_back(line); }); },
              ThrowsMessage<std::runtime_error>(StrEq(busy)));
  EXPECT_THAT(lines, testing::Contains(StrEq(busy)));
  for (const auto& line : lines) EXPECT_THAT(line, testing::Not(testing::HasSubstr("kurulamadı"))) << line;
  third.reset();
  for (int i = 0; i < 1000 && host.placesHeld() > 1; ++i) std::this_thread::sleep_for(10ms);
  host.guessLimit = 1;
  Client viewer;
  viewer.wire = hv::connectToHost(loopbackCode(), [](const std::string&) {});
  viewer.wire->start();
  EXPECT_EQ(viewer.wire->request({{"Kind", "hello"}, {"Text", pin()}})["Kind"], "welcome");
}

// Beside a crowd of addresses that guess PINs and connect again as soon as
// they are answered, more of them than the host has places, a person who
// tries again a second after each failure, always from one address, gets in
// within five tries, time after time, once the crowd is at its steady state
// (each of its addresses answered). Its own tries never put it behind the
// crowd, its waiting connection is not cut for them, and a cut does not turn
// it away next time. A try turned away is told the computer is busy.
TEST_F(HostSession, APersonTryingAgainFromOneAddressGetsInBesideACrowdThatGuesses) {
  host.connectionLimit = 16;
  host.guessLimit = 4;
  constexpr int kAddresses = 24;
  hv::test::HoldingClients guessers(hv::test::Holding::WrongPins, hv::test::loopbackSources(kAddresses, 1), port,
                                    host.identity.fingerprint, 10ms);
  for (int i = 0; i < 12000 && guessers.answered() < kAddresses; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(guessers.answered(), kAddresses);
  for (int round = 1; round <= 3; ++round) {
    std::vector<std::string> failures;
    const int tries = personTries(5, failures);
    std::printf("round %d: in after %d tries\n", round, tries);
    EXPECT_GT(tries, 0) << "round " << round;
    for (const auto& text : failures) EXPECT_THAT(text, testing::Not(testing::HasSubstr("kurulamadı"))) << text;
    // The session ends; the crowd is answered a few times more before the next round.
    for (int i = 0; i < 1000 && host.sessionSlot.load(); ++i) std::this_thread::sleep_for(10ms);
    const int answered = guessers.answered();
    for (int i = 0; i < 3000 && guessers.answered() < answered + 4; ++i) std::this_thread::sleep_for(10ms);
  }
}

// The host's key, whose first signature waits until the test lets it go:
// the host's own part of a viewer's handshake held up, as a loaded machine
// holds it up. Later signatures go at once. Only while no handshake runs
// may it be put in place and taken away again.
class HeldUpSigning {
 public:
  explicit HeldUpSigning(hv::Identity& identity) : identity(identity), own(identity.key) {
    mbedtls_pk_init(&held);
    if (mbedtls_pk_setup_rsa_alt(&held, this, &HeldUpSigning::decrypt, &HeldUpSigning::sign,
                                 &HeldUpSigning::length) == 0)
      identity.key = held;
  }
  ~HeldUpSigning() {
    letGo();
    identity.key = own;
    mbedtls_pk_free(&held);
  }
  HeldUpSigning(const HeldUpSigning&) = delete;
  HeldUpSigning& operator=(const HeldUpSigning&) = delete;

  bool inPlace() const { return identity.key.pk_ctx == held.pk_ctx; }
  // Waits (bounded) until the first signature has begun.
  bool begun() {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 30s, [&] { return started; });
  }
  void letGo() {
    {
      std::lock_guard guard(lock);
      released = true;
    }
    changed.notify_all();
  }

 private:
  static int sign(void* context, int (*random)(void*, unsigned char*, std::size_t), void* randomContext, int,
                  mbedtls_md_type_t digest, unsigned int hashLength, const unsigned char* hash,
                  unsigned char* signature) {
    auto* self = static_cast<HeldUpSigning*>(context);
    {
      std::unique_lock guard(self->lock);
      if (!self->started) {
        self->started = true;
        self->changed.notify_all();
        self->changed.wait_for(guard, 60s, [&] { return self->released; });
      }
    }
    std::size_t written = 0;
    return mbedtls_pk_sign(&self->own, digest, hash, hashLength, signature, &written, random, randomContext);
  }
  static int decrypt(void*, int, std::size_t*, const unsigned char*, unsigned char*, std::size_t) {
    return MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE;
  }
  static std::size_t length(void* context) { return mbedtls_pk_get_len(&static_cast<HeldUpSigning*>(context)->own); }

  hv::Identity& identity;
  mbedtls_pk_context own;
  mbedtls_pk_context held;
  std::mutex lock;
  std::condition_variable changed;
  bool started = false;
  bool released = false;
};

// A viewer whose handshake waits on the host, its key operation held up
// longer than the silent limit, beside connections that sent the first
// byte of a handshake and stopped: newcomers take their places, never the
// viewer's, whose handshake has waited on its client no longer than its
// bytes took; a newcomer that finds only the viewer and connections that
// have come whole beside it is turned away. The viewer is then welcomed.
TEST_F(HostSession, AViewerWhoseHandshakeTheHostIsSlowToAnswerIsNotCutBesideHandshakesThatStopped) {
  host.connectionLimit = 3;
  host.guessLimit = 0;  // newcomers' first packets wait their turn
  HeldUpSigning signing(host.identity);
  ASSERT_TRUE(signing.inPlace());
  const std::string& handshake = hv::test::viewerClientHello();
  ASSERT_GT(handshake.size(), 5u);
  ASSERT_EQ(handshake[0], 22);  // a handshake record
  std::vector<std::shared_ptr<hv::TcpRaw>> stopped;
  for (const char* source : {"127.0.0.3", "127.0.0.4"}) {
    stopped.push_back(hv::test::connectFrom(source, port));
    ASSERT_EQ(stopped.back()->write(reinterpret_cast<const unsigned char*>(handshake.data()), 1), 1);
  }
  for (int i = 0; i < 500 && host.placesHeld() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(host.placesHeld(), 2u);
  std::shared_ptr<hv::Tls> viewer;
  std::string viewerCut;
  std::thread viewerHandshake([&] {
    try {
      viewer = std::make_shared<hv::Tls>(hv::test::connectFrom("127.0.0.2", port), nullptr,
                                         host.identity.fingerprint);
    } catch (const std::exception& cut) {
      viewerCut = cut.what();
    }
  });
  ASSERT_TRUE(signing.begun());
  // The viewer's handshake has lasted longer than the silent limit, the
  // stopped ones have waited at least that long.
  std::this_thread::sleep_for(2 * host.silentLimit.load());
  // Newcomers that come whole, each from an address of its own, until
  // both stopped ones have made room; one turned away meanwhile (a stopped
  // one not yet silent on a busy machine) is followed by the next.
  std::vector<Greeted> newcomers;
  int next = 10;
  for (; next < 60 && closedAmong(stopped, 0) < 2; ++next) {
    try {
      newcomers.push_back(greet(hv::test::loopbackAddress(next)));
    } catch (const std::exception&) {
      continue;  // turned away at the door
    }
    ASSERT_TRUE(turnsAwaitedReach(newcomers.size()));
  }
  EXPECT_EQ(closedAmong(stopped, 2), 2);
  EXPECT_EQ(newcomers.size(), 2u);
  // The places are the viewer's and the newcomers': the next is turned away.
  EXPECT_ANY_THROW(greet(hv::test::loopbackAddress(next)));
  signing.letGo();
  viewerHandshake.join();
  ASSERT_TRUE(viewer) << viewerCut;
  newcomers.clear();
  host.guessLimit = 16;
  auto wire = hv::Wire::create(viewer);
  wire->start();
  EXPECT_EQ(wire->request({{"Kind", "hello"}, {"Text", pin()}})["Kind"], "welcome");
  wire->close();
  wire->joinReader();
  // No handshake may still use the key held up when it goes.
  host.stop();
}

// Connections whose first packet has come whole wait for the host, for their
// turn at the PIN or its user's approval, longer than the host allows a
// viewer to be silent: none is taken for silent. Guessers waiting their turn
// are all answered, none cut, and a viewer whose approval takes longer than
// the limit is welcomed.
TEST_F(HostSession, ConnectionsKeptWaitingByTheHostAreNotTakenForSilent) {
  host.viewerSilenceLimit = 1s;
  host.onPermission = [](const std::string&) {
    std::this_thread::sleep_for(2500ms);
    return hv::Permission::fromBits(3);
  };
  // 32 connections, within the places: each waits its turn for many seconds.
  hv::test::HoldingClients guessers(hv::test::Holding::WrongPins, hv::test::loopbackSources(16, 2), port,
                                    host.identity.fingerprint, 10ms);
  for (int i = 0; i < 6000 && guessers.answered() < 8; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(guessers.answered(), 8);
  EXPECT_EQ(guessers.endedAfterPin(), 0);
  auto viewer = client();
  EXPECT_EQ(viewer->wire->request({{"Kind", "hello"}, {"Text", pin()}})["Kind"], "welcome");
  EXPECT_EQ(guessers.endedAfterPin(), 0);
}

// Clients that hold every connection they can get without the PIN, and
// connect again whenever cut, keep no viewer out: from the viewer's own
// address, or eight from each of sixteen others, idle after TLS, dribbling,
// over plain TCP or guessing PINs.
TEST_F(HostSession, AViewerIsWelcomedWhileClientsWithoutThePinHoldEveryPlace) {
  using hv::test::Holding;
  struct Attack {
    Holding how;
    std::vector<std::string> sources;
    // Every connection not yet greeted counts as silent at once, as the
    // viewer's own does where a loaded machine takes seconds for its
    // handshake.
    bool slowHandshake = false;
  };
  // The viewer's own address last: there it makes room among its own,
  // which counts as a cut of its address for a while. Each of its own that
  // is cut and comes back cuts another in turn.
  const std::vector<Attack> attacks = {
      {Holding::Idle, hv::test::loopbackSources(16, 8)},
      {Holding::Dribbling, hv::test::loopbackSources(16, 8)},
      {Holding::PlainTcp, hv::test::loopbackSources(16, 8)},
      {Holding::WrongPins, hv::test::loopbackSources(16, 8)},
      {Holding::Idle, std::vector<std::string>(64, "127.0.0.1")},
      {Holding::Idle, std::vector<std::string>(64, "127.0.0.1"), true},
  };
  for (const auto& attack : attacks) {
    SCOPED_TRACE(std::string(hv::test::holdingName(attack.how)) + " from " + std::to_string(attack.sources.size()) +
                 (attack.slowHandshake ? ", slow handshake" : ""));
    host.silentLimit = attack.slowHandshake ? 0ms : 1000ms;
    // Those cut come back at once.
    auto holders = std::make_unique<hv::test::HoldingClients>(attack.how, attack.sources, port, host.identity.fingerprint,
                                                              attack.slowHandshake ? 0ms : 100ms);
    for (int i = 0; i < 3000 && host.placesHeld() < host.connectionLimit.load(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(host.placesHeld(), host.connectionLimit.load());
    const auto started = std::chrono::steady_clock::now();
    auto viewer = std::make_unique<Client>();
    try {
      auto raw = hv::test::connectFrom("127.0.0.1", port);
      if (attack.slowHandshake) {
        // The handshake begins only after a few rounds of the crowd's
        // connections could have cut it.
        const int before = holders->connections();
        for (int i = 0; i < 300 && holders->connections() < before + 200; ++i) std::this_thread::sleep_for(10ms);
      }
      viewer->wire = hv::Wire::create(std::make_shared<hv::Tls>(raw, nullptr, host.identity.fingerprint));
      viewer->wire->start();
      EXPECT_EQ(viewer->wire->request({{"Kind", "hello"}, {"Text", pin()}})["Kind"], "welcome");
    } catch (const std::exception& refused) {
      ADD_FAILURE() << "the viewer was refused: " << refused.what();
    }
    std::printf("welcome beside %zu clients, %s: %.0f ms\n", attack.sources.size(), hv::test::holdingName(attack.how),
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    viewer.reset();
    holders.reset();
    // The next clients find the host as they would: no session, no
    // connection left (guesses already compared end with their answers).
    for (int i = 0; i < 3000 && (host.sessionSlot.load() || host.connectionsAlive() > 0); ++i)
      std::this_thread::sleep_for(10ms);
  }
}

// Clients that hold every place and keep connecting again with wrong PINs
// learn no more than the host's one wrong answer a second, however many
// connections they open, from one address, from eight or from a hundred
// fifty: the host compares no more PINs than it answers and its places of
// guesses hold, and a connection whose PIN it has compared is neither cut to
// make room nor ended before its answer. (Connections it cuts after their
// PIN has gone out, but before it was compared, tell nothing.) Meanwhile
// the host holds no more connections than its places and those still
// ending, however many addresses there are; once the clients stop, every
// one of them ends. A viewer with the PIN gets in beside them.
TEST_F(HostSession, GuessesAreResolvedNoFasterThanTheHostsOneWrongAnswerASecond) {
  using Clock = std::chrono::steady_clock;
  struct Attack {
    const char* name;
    std::vector<std::string> sources;
    // The tries a viewer may take, a second apart, from an address of its
    // own. Beside more addresses than places, each holding one, that have
    // only just begun, it stands level with them and waits its turn as one
    // of them (APersonTryingAgainFromOneAddressGetsInBesideACrowdThatGuesses
    // shows it getting in once they have guessed): no viewer there.
    int viewerTries;
  };
  const std::vector<Attack> attacks = {{"one address", std::vector<std::string>(90, "127.0.0.2"), 1},
                                       {"eight addresses", hv::test::loopbackSources(8, 12), 1},
                                       {"150 addresses", hv::test::loopbackSources(150, 1), 0}};
  for (const auto& attack : attacks) {
    SCOPED_TRACE(attack.name);
    auto guessers = std::make_unique<hv::test::HoldingClients>(hv::test::Holding::WrongPins, attack.sources, port,
                                                               host.identity.fingerprint, 10ms);
    for (int i = 0; i < 3000 && host.placesHeld() < host.connectionLimit.load(); ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_EQ(host.placesHeld(), host.connectionLimit.load());
    const int tries = attack.viewerTries > 0 ? viewerTries(attack.viewerTries) : 0;
    if (attack.viewerTries > 0) {
      EXPECT_GT(tries, 0);
    }
    // While a session runs the clients are told so at once: counted once it has ended.
    for (int i = 0; i < 1000 && host.sessionSlot.load(); ++i) std::this_thread::sleep_for(10ms);
    // Counted from here, over at least six answers; the bound only stops a hung test.
    const int answeredBefore = guessers->answered();
    const int endedBefore = guessers->endedAfterPin();
    const auto comparedBefore = host.wrongPinsSoFar();
    const auto from = Clock::now();
    std::size_t places = 0, guesses = 0, alive = 0;
    for (int i = 0; i < 6000 && guessers->answered() < answeredBefore + 6; ++i) {
      places = std::max(places, host.placesHeld());
      guesses = std::max(guesses, host.guessesHeld());
      alive = std::max(alive, host.connectionsAlive());
      std::this_thread::sleep_for(10ms);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    const int answered = guessers->answered() - answeredBefore;
    const int ended = guessers->endedAfterPin() - endedBefore;
    const auto compared = host.wrongPinsSoFar() - comparedBefore;
    std::printf("%s: viewer in after %d tries; %d answered, %d ended after the PIN, %d compared, in %.1f s; at most "
                "%zu places, %zu guesses, %zu connections\n",
                attack.name, tries, answered, ended, int(compared), seconds, places, guesses, alive);
    EXPECT_GE(answered, 6);
    // No more PINs were compared than the host answered, one a second, and
    // its places of guesses hold; a guess never compared tells nothing,
    // however its connection ends. (Counted at the host: answers reach the
    // clients of a busy machine in bursts.)
    EXPECT_LE(double(compared), seconds + 2 + double(host.guessLimit.load()));
    EXPECT_LE(places, host.connectionLimit.load());
    EXPECT_LE(guesses, host.guessLimit.load());
    EXPECT_LE(alive, host.connectionLimit.load() + host.endingLimit.load());
    // Once the clients stop, their connections end: those still to be
    // compared at once, those compared with their answers.
    guessers.reset();
    for (int i = 0; i < 12000 && host.connectionsAlive() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(host.connectionsAlive(), 0u);
    EXPECT_EQ(host.placesHeld(), 0u);
  }
}

// Sixty-four addresses with two connections each, idle after TLS,
// dribbling, over plain TCP or guessing PINs, and connecting again whenever
// cut: a viewer from another address gets its chance, on a later try at
// worst. (Before, a newcomer got a place only from an address that held two
// more than its own, and here none ever does.)
TEST_F(HostSession, AViewerGetsInBesideSixtyFourAddressesWithTwoConnectionsEach) {
  using hv::test::Holding;
  for (const Holding how : {Holding::Idle, Holding::Dribbling, Holding::PlainTcp, Holding::WrongPins}) {
    SCOPED_TRACE(hv::test::holdingName(how));
    auto holders = std::make_unique<hv::test::HoldingClients>(how, hv::test::loopbackSources(64, 2), port,
                                                              host.identity.fingerprint);
    for (int i = 0; i < 3000 && host.placesHeld() < host.connectionLimit.load(); ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_EQ(host.placesHeld(), host.connectionLimit.load());
    const int tries = viewerTries(10);
    std::printf("beside 64 addresses, %s: viewer in after %d tries\n", hv::test::holdingName(how), tries);
    EXPECT_GT(tries, 0);
    holders.reset();
    for (int i = 0; i < 3000 && (host.sessionSlot.load() || host.connectionsAlive() > 0); ++i)
      std::this_thread::sleep_for(10ms);
  }
}

// The answer to "start" says whether the rendezvous is still being prepared:
// with no cloud configured it never is, not even for a moment.
TEST_F(HostSession, StartWithoutACloudAnswersNoRendezvousBeingPrepared) {
  for (int i = 0; i < 10; ++i) {
    command({{"Kind", "stop"}});
    EXPECT_EQ(command({{"Kind", "start"}, {"Port", port}})["RtcPreparing"], false) << i;
  }
}

TEST_F(HostSession, SilentViewerIsDropped) {
  host.viewerSilenceLimit = 2s;  // the viewer's pings come every 15 s
  auto c = client();
  c->wire->request({{"Kind", "hello"}, {"Text", pin()}, {"X", 1}, {"Y", 1}});
  const auto admitted = statusesSoFar();
  c->wire->joinReader();  // ends when the host closes the connection
  EXPECT_TRUE(c->inbox.closed.load());
  EXPECT_TRUE(waitForStatus("● Paylaşım açık · Bağlantı bekleniyor", admitted));
}

TEST_F(HostSession, RandomPacketsToAnAdmittedSessionAreAnsweredAndTheSessionGoesOn) {
  grant = 0xF;
  auto c = client();
  c->wire->request({{"Kind", "hello"}, {"Text", pin()}, {"X", 1}, {"Y", 1}});
  std::mt19937 random(11);
  const std::vector<std::string> kinds = {"input", "monitor", "quality", "audio", "media-invite", "ping",
                                          "clipboard-files", "clipboard-x", "clipboard-paste", "list", "get-start",
                                          "delete", "put-start", "put-chunk", "", "hello", "session-ready"};
  const std::vector<json> values = {json(nullptr), json(-1), json(70000), json("x"), json::array({1}),
                                    json::object(), json(true), json(1.5), json(std::string(3000, 'z'))};
  for (int i = 0; i < 300; ++i) {
    json packet = {{"Kind", kinds[random() % kinds.size()]}};
    for (const char* key :
         {"Text", "Number", "Flag", "X", "Y", "Monitor", "Room", "IntervalMs", "Entries", "Source", "Level", "Data"})
      if (random() % 3 == 0) packet[key] = values[random() % values.size()];
    c->wire->send(packet);
  }
  EXPECT_EQ(c->wire->request({{"Kind", "ping"}}).size(), 1u);
  EXPECT_FALSE(c->wire->closed.load());
  // Every refusal is a Turkish sentence, never the JSON library's words.
  std::lock_guard guard(c->inbox.lock);
  for (const auto& packet : c->inbox.packets) {
    if (packet.value("Kind", "") == "error") {
      EXPECT_THAT(packet.value("Text", ""), testing::Not(testing::HasSubstr("json.exception"))) << packet;
    }
  }
}

// After admission a packet without a kind is answered with an error and the
// session goes on; one outside the envelope ends the session, as it
// would before admission.
TEST_F(HostSession, AdmittedPacketsOfOtherTypesEndTheSession) {
  grant = 0xF;
  auto c = client();
  c->wire->request({{"Kind", "hello"}, {"Text", pin()}, {"X", 1}, {"Y", 1}});
  EXPECT_THAT([&] { c->wire->request({{"Kind", ""}}); }, ThrowsMessage<std::runtime_error>(StrEq("Bilinmeyen istek.")));
  EXPECT_FALSE(c->wire->closed.load());
  // The connection closes before the session is let go: only the status
  // shown after this packet says the session is over.
  const auto before = statusesSoFar();
  c->wire->send({{"Kind", "ping"}, {"Reply", 12}});
  c->wire->joinReader();  // ends when the host closes the connection
  EXPECT_TRUE(c->inbox.closed.load());
  EXPECT_TRUE(waitForStatus("● Paylaşım açık · Bağlantı bekleniyor", before));
  EXPECT_EQ(command({{"Kind", "info"}})["SessionActive"], false);
}

// Numbers far outside 32 bits are clamped, not wrapped into range.
TEST_F(HostSession, PictureSettingsBeyondThirtyTwoBitsAreClamped) {
  using Clock = std::chrono::steady_clock;
  grant = 1;
  auto c = client();
  // Whole pictures: each capture sends exactly one "frame", in order.
  c->wire->request({{"Kind", "hello"}, {"Text", pin()}, {"X", 0}, {"Y", 1}});
  ASSERT_TRUE(c->inbox.next("frame"));
  // 2^32 + 500 wrapped would be 500, raised to 800; whole it is beyond 2400,
  // so the picture keeps the screen's own width. 2^32 + 1 ms wrapped would be
  // 1 ms; whole it is the longest interval, 1000 ms.
  c->wire->send({{"Kind", "quality"}, {"X", 4294967796LL}, {"IntervalMs", 4294967297LL}, {"Number", -5}});
  c->wire->request({{"Kind", "ping"}});  // the host has stored the settings
  const auto stored = Clock::now();
  // The frames of the first two captures made after that.
  std::size_t frames = 1;
  std::optional<json> frame;
  for (;;) {
    const auto grabbed = desktop->grabTimes();
    const auto after = std::find_if(grabbed.begin(), grabbed.end(), [&](auto when) { return when >= stored; });
    const auto first = static_cast<std::size_t>(after - grabbed.begin());
    if (grabbed.end() - after >= 2 && frames >= first + 2) {
      // Measured between the captures: arrivals depend on how busy the machine is.
      EXPECT_GE(grabbed[first + 1] - grabbed[first], 500ms);
      break;
    }
    frame = c->inbox.next("frame");
    ASSERT_TRUE(frame);
    ++frames;
  }
  const auto bytes = hv::base64Decode((*frame)["Data"].get<std::string>());
  const auto header = hv::platform::readImageHeader(bytes.data(), bytes.size());
  ASSERT_TRUE(header);
  EXPECT_EQ(header->width, 1920u);
}

TEST_F(HostSession, BadInputClosesThatConnectionAndTheHostGoesOn) {
  {
    // Noise in place of a TLS handshake.
    auto raw = hv::connectTcp("127.0.0.1", port, 2500);
    std::mt19937 random(3);
    std::vector<unsigned char> noise(3000);
    for (auto& byte : noise) byte = static_cast<unsigned char>(random());
    raw->write(noise.data(), noise.size());
    EXPECT_TRUE(waitForStatus("Oturum kapandı · TLS: "));
  }
  for (const std::uint32_t length : {1u, 9'000'000u}) {
    auto tls = tlsToHost();
    const unsigned char header[4] = {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                                     std::uint8_t(length)};
    tls->writeAll(header, 4);
    unsigned char byte;
    EXPECT_THROW(tls->readExact(&byte, 1, false), std::runtime_error);  // the host closed it
  }
  {
    // A truncated packet, then the viewer goes away.
    auto tls = tlsToHost();
    const std::string partial = std::string("\0\0\0\x20", 4) + "{\"Kind\":\"hel";
    tls->writeAll(reinterpret_cast<const unsigned char*>(partial.data()), partial.size());
    tls->close();
  }
  // A hello far longer than any before admission: its length alone ends
  // the connection.
  {
    auto c = client();
    EXPECT_THROW(c->wire->request({{"Kind", "hello"}, {"Text", std::string(5'000'000, '1')}}), std::runtime_error);
    c->wire->joinReader();
    EXPECT_TRUE(c->inbox.closed.load());
  }
  auto c = client();
  auto& inbox = c->inbox;
  auto& wire = c->wire;
  EXPECT_EQ(wire->request({{"Kind", "hello"}, {"Text", pin()}, {"X", 1}, {"Y", 1}})["Kind"], "welcome");
  EXPECT_TRUE(inbox.next("frame-end"));
}

// Until its welcome a connection is a stranger's, and its first packet may
// be no longer than a hello with room to spare: a longer length ends the
// connection at once, whatever the length, before anything of the body is
// taken in. After the welcome a packet may be the largest, and one byte
// more ends the session.
TEST_F(HostSession, PacketsAreHeldToAHellosSizeUntilTheWelcomeAndToTheLargestAfterIt) {
  // The host's log, emptied before each step, says why the step's
  // connection ended.
  const auto log = *hv::platform::localAppDataFolder() / "Halvio" / "Logs" / "native.log";
  const auto logged = [&] {
    std::ifstream file(log);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  const auto writeLength = [](hv::Tls& tls, std::size_t length) {
    const unsigned char header[4] = {std::uint8_t(length >> 24), std::uint8_t(length >> 16),
                                     std::uint8_t(length >> 8), std::uint8_t(length)};
    std::lock_guard guard(tls.sendLock);
    tls.writeAll(header, sizeof header);
  };
  // Exactly as long as a stranger's packet may be: read whole, and answered
  // as the wrong PIN it carries.
  {
    json hello = {{"Kind", "hello"}, {"Text", "00000000"}, {"Pad", ""}};
    hello["Pad"] = std::string(hv::kMaxUnwelcomedPacket - hello.dump().size(), 'p');
    ASSERT_EQ(hello.dump().size(), hv::kMaxUnwelcomedPacket);
    auto tls = tlsToHost();
    tls->writePacket(hello);
    EXPECT_EQ(tls->readPacket()["Text"], "PIN yanlış veya kod yenilenmiş.");
  }
  for (const std::size_t length : {hv::kMaxUnwelcomedPacket + 1, hv::kMaxPacket}) {
    SCOPED_TRACE(length);
    auto tls = tlsToHost();
    std::filesystem::remove(log);
    writeLength(*tls, length);
    unsigned char byte;
    EXPECT_THAT([&] { tls->readExact(&byte, 1, false); },
                ThrowsMessage<std::runtime_error>(StrEq("Bağlantı kapandı.")));
    EXPECT_THAT(logged(), testing::HasSubstr("Paket boyutu geçersiz."));
  }
  EXPECT_TRUE(approvalsSoFar().empty());

  auto c = client();
  ASSERT_EQ(c->wire->request({{"Kind", "hello"}, {"Text", pin()}, {"X", 1}, {"Y", 1}})["Kind"], "welcome");
  // The request's "Id" is 32 digits, whatever they are.
  json largest = {{"Id", std::string(32, '0')}, {"Kind", "ping"}, {"Pad", ""}};
  largest["Pad"] = std::string(hv::kMaxPacket - largest.dump().size(), 'p');
  ASSERT_EQ(largest.dump().size(), hv::kMaxPacket);
  largest.erase("Id");
  EXPECT_EQ(c->wire->request(largest).size(), 1u);
  EXPECT_FALSE(c->wire->closed.load());
  const auto admitted = statusesSoFar();
  std::filesystem::remove(log);
  writeLength(*c->wire->tls, hv::kMaxPacket + 1);
  c->wire->joinReader();  // ends when the host closes the connection
  EXPECT_TRUE(c->inbox.closed.load());
  EXPECT_TRUE(waitForStatus("● Paylaşım açık · Bağlantı bekleniyor", admitted));
  EXPECT_THAT(logged(), testing::HasSubstr("Paket boyutu geçersiz."));
}

// A connection that fails before it is a session shows why on the host's
// status line in Turkish; the TLS library's own words go to the log.
TEST_F(HostSession, AFailedHandshakeIsSaidInTurkishAndLoggedAsTheLibrarySaidIt) {
  struct Case {
    const char* name;
    std::string sent;
    bool reset;  // ends with a reset instead of an orderly close
    const char* status;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"closed at once", "", false, "Oturum kapandı · TLS: Bağlantı karşı taraftan kapatıldı.",
       "TLS: SSL - The connection indicated an EOF"},
      {"plain HTTP", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false,
       "Oturum kapandı · TLS: Karşı taraftan geçersiz güvenli bağlantı verisi geldi.",
       "TLS: SSL - Processing of the ClientHello handshake message failed"},
      // The header of a handshake record whose body never comes.
      {"reset mid-handshake", std::string("\x16\x03\x01\x00\x40", 5), true,
       "Oturum kapandı · TLS: Bağlantı ağ hatasıyla kesildi.", "TLS: NET - Reading information from the socket failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = statusesSoFar();
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    if (!c.sent.empty()) {
      ASSERT_EQ(::send(s, c.sent.data(), c.sent.size(), MSG_NOSIGNAL), ssize_t(c.sent.size()));
    }
    if (c.reset) {
      const linger now{1, 0};
      ::setsockopt(s, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    ::close(s);
    EXPECT_TRUE(waitForStatus("Oturum kapandı", before));
    {
      std::lock_guard guard(statusLock);
      const auto said = std::find_if(statuses.begin() + std::ptrdiff_t(before), statuses.end(),
                                     [](const std::string& text) { return text.starts_with("Oturum kapandı"); });
      ASSERT_NE(said, statuses.end());
      EXPECT_EQ(*said, c.status);
    }
    std::ifstream log(*hv::platform::localAppDataFolder() / "Halvio" / "Logs" / "native.log");
    const std::string logged{std::istreambuf_iterator<char>(log), {}};
    EXPECT_THAT(logged, testing::HasSubstr(c.logged));
  }
}

// A viewer with control whose input has a field of the wrong type is told
// why, even for an event meant for another monitor, and nothing reaches the
// desktop; a well-formed event for another monitor still produces nothing.
TEST_F(HostSession, AMalformedInputIsAnsweredWithItsReasonAndTheSessionGoesOn) {
  grant = 3;  // view and control
  auto c = client();
  const json welcome = c->wire->request({{"Kind", "hello"}, {"Text", pin()}, {"X", 1}, {"Y", 1}});
  const std::string monitor = welcome["Monitor"];
  struct Case {
    json input;
    const char* error;
  };
  const std::vector<Case> cases = {
      {{{"Text", "key"}, {"Number", 65}, {"Flag", true}, {"X", "sol"}, {"Monitor", monitor}}, "“X” bir sayı olmalı."},
      {{{"Text", "release"}, {"Y", json::array()}, {"Monitor", monitor}}, "“Y” bir sayı olmalı."},
      {{{"Text", "key"}, {"Number", 65}, {"Flag", "evet"}, {"Monitor", "ELSEWHERE"}}, "“Flag” true veya false olmalı."},
      {{{"Text", "move"}, {"X", 10}, {"Y", 10}, {"Monitor", 1}}, "“Monitor” bir metin olmalı."},
  };
  for (const auto& [fields, error] : cases) {
    json input = fields;
    input["Kind"] = "input";
    c->wire->send(input);
    const auto answer = c->inbox.next("error");
    ASSERT_TRUE(answer) << input;
    EXPECT_EQ(*answer, json({{"Kind", "error"}, {"Reply", ""}, {"Text", error}})) << input;
  }
  c->wire->send({{"Kind", "input"}, {"Text", "key"}, {"Number", 65}, {"Flag", true}, {"Monitor", "ELSEWHERE"}});
  EXPECT_EQ(c->wire->request({{"Kind", "ping"}}).size(), 1u);
  EXPECT_FALSE(c->inbox.next("error", 0ms));
  EXPECT_TRUE(desktop->takeInput().empty());
  EXPECT_FALSE(c->wire->closed.load());
}

}  // namespace
