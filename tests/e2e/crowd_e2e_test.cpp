// A host program of its own, with the soft limit of 1,024 descriptors a
// desktop session usually gives, beside crowds of clients that guess PINs
// or hold connections, from many addresses or many connections from one,
// connecting again whenever they end; a viewer in this process through the
// real library. Sharing goes on, the host's threads and descriptors stay
// within what its places allow however many addresses there are, the viewer
// gets in, and once the crowd stops the host is back to its resting figures.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/viewer_events.h"
#include "support/cloud_server.h"
#include "support/core_library.h"
#include "support/holding_clients.h"
#include "support/watched_host.h"

namespace {

using hv::test::CoreLibrary;
using hv::test::Holding;
using hv::test::ProcessFigures;
using hv::test::ViewerEvents;
using hv::test::WatchedHost;
using nlohmann::json;
using namespace std::chrono_literals;

// What the host's places allow: 64 connections before their welcome and 16
// more still ending, each with its own thread, its reader and its keep-alive
// thread and one descriptor; a viewer's session adds its picture, sound and
// tile threads.
constexpr int kConnections = 64 + 16;
constexpr int kThreadsAbove = 3 * kConnections + 24;
constexpr int kDescriptorsAbove = kConnections + 16;

struct Crowd {
  const char* name;
  Holding how;
  std::vector<std::string> sources;
  std::chrono::milliseconds pause;
  // Viewers that come one after the other while the crowd lasts, and the
  // tries each may take. (Beside more addresses than the host has places,
  // each holding one, a viewer's place is as likely to be taken as theirs:
  // the benchmark counts its tries.)
  int viewers;
  int triesEach;
  // How far above its resting memory the host may go while the crowd lasts;
  // 0: not checked.
  long peakMiBAbove = 0;
};

// Clients that each name the largest packet first could make the host hold
// 8 MiB a connection, 512 MiB over its 64 places; what it holds must stay
// far below that.
constexpr long kFarBelowLargestPackets = 160;

// Under a sanitizer most of the host's memory is the sanitizer's (freed
// blocks it holds back, its shadow): it says nothing of what the host keeps.
#if defined(HALVIO_SANITIZE) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsTheHosts = false;
#else
constexpr bool kMemoryIsTheHosts = true;
#endif

// A test beside a host program of its own, with the core library loaded as
// the desktop program loads it.
class HostProgramTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    hv::test::isolateUserFolders();
    hv::test::raiseOwnDescriptorLimit();
  }
  const CoreLibrary& core = CoreLibrary::load();
};

class CrowdTest : public HostProgramTest, public testing::WithParamInterface<Crowd> {
 protected:
  // One viewer with the host's current code: true once welcomed (its
  // session is then closed again and has ended).
  bool viewerGetsIn(WatchedHost& host) {
    ViewerEvents events;
    void* connection = core.connect(hv::test::utf16(host.code()).c_str(), &ViewerEvents::callback, &events);
    if (connection == nullptr) return false;
    core.close(connection);
    for (int i = 0; i < 500 && host.command({{"Kind", "info"}})["SessionActive"] == true; ++i)
      std::this_thread::sleep_for(10ms);
    return true;
  }
};

// A person who connects through the library with the host's current code
// and tries again a second after each failure: the try that was welcomed
// (its session is then closed again and has ended), 0 when none of `tries`
// was. A try turned away is told that the computer is busy, never that no
// connection could be made.
int personTries(const CoreLibrary& core, WatchedHost& host, int person, int tries) {
  for (int t = 1; t <= tries; ++t) {
    if (t > 1) std::this_thread::sleep_for(1s);
    ViewerEvents events;
    void* connection = core.connect(hv::test::utf16(host.code()).c_str(), &ViewerEvents::callback, &events);
    if (connection != nullptr) {
      core.close(connection);
      for (int i = 0; i < 500 && host.command({{"Kind", "info"}})["SessionActive"] == true; ++i)
        std::this_thread::sleep_for(10ms);
      return t;
    }
    const auto error = events.next("error", 1s);
    EXPECT_TRUE(error);
    const std::string text = error ? error->value("Text", "") : "";
    std::printf("person %d, try %d: %s\n", person, t, text.c_str());
    EXPECT_EQ(text.find("kurulamadı"), std::string::npos) << text;
  }
  return 0;
}

using PersonTest = HostProgramTest;

TEST_P(CrowdTest, SharingGoesOnWithinTheHostsPlacesAndTheViewerGetsIn) {
  const Crowd& crowd = GetParam();
  if (hv::test::raiseOwnDescriptorLimit() < crowd.sources.size() + 256)
    GTEST_SKIP() << "this process may not open a descriptor for every client";
  WatchedHost host("halvio-test-host", {"1"}, 1024);
  const ProcessFigures resting = host.figures();
  {
    hv::test::PeakFigures peaks(host.pid());
    hv::test::HoldingClients clients(crowd.how, crowd.sources, host.port(), host.fingerprint(), crowd.pause);
    // The crowd at full strength: as many connections made as it has clients.
    for (int i = 0; i < 6000 && clients.connections() < int(crowd.sources.size()); ++i)
      std::this_thread::sleep_for(10ms);
    int firstTries = 0;
    for (int v = 0; v < crowd.viewers; ++v) {
      int tries = 1;
      while (!viewerGetsIn(host) && tries < crowd.triesEach) ++tries;
      EXPECT_LT(tries, crowd.triesEach + 1) << "viewer " << v;
      firstTries += tries == 1;
      std::printf("%s: viewer %d in after %d tries\n", crowd.name, v + 1, tries);
    }
    if (crowd.triesEach == 1) {
      EXPECT_EQ(firstTries, crowd.viewers);
    }
    const ProcessFigures peak = peaks.peak();
    std::printf("%s: resting %d threads, %d descriptors, %ld KiB; peak %d, %d, %ld KiB\n", crowd.name,
                resting.threads, resting.descriptors, resting.residentKiB, peak.threads, peak.descriptors,
                peak.residentKiB);
    EXPECT_LE(peak.threads, resting.threads + kThreadsAbove);
    EXPECT_LE(peak.descriptors, resting.descriptors + kDescriptorsAbove);
    if (kMemoryIsTheHosts && crowd.peakMiBAbove > 0) {
      EXPECT_LE(peak.residentKiB, resting.residentKiB + crowd.peakMiBAbove * 1024);
    }
    EXPECT_EQ(host.command({{"Kind", "info"}})["Running"], true);
  }
  // The crowd has stopped: what it held is given back, the guesses already
  // compared with their answers, one a second. The bound only ends a hung test.
  const auto stopped = std::chrono::steady_clock::now();
  ProcessFigures now = host.figures();
  for (int i = 0; i < 1800 && (now.threads > resting.threads || now.descriptors > resting.descriptors); ++i) {
    std::this_thread::sleep_for(100ms);
    now = host.figures();
  }
  std::printf("%s: back to %d threads, %d descriptors, %ld KiB after %.1f s\n", crowd.name, now.threads,
              now.descriptors, now.residentKiB,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count());
  EXPECT_LE(now.threads, resting.threads);
  EXPECT_LE(now.descriptors, resting.descriptors);
  // No error reached the program: sharing never stopped.
  for (const json& event : host.events()) EXPECT_NE(event.value("Kind", ""), "error") << event;
  EXPECT_TRUE(viewerGetsIn(host));
}

// Beside 64 addresses that send wrong PINs and connect again as soon as they
// are answered, at their steady state (each of them answered), a person who
// connects through the library from one address and tries again a second
// after each failure gets in within five tries, time after time: its own
// tries never put it behind the crowd, its waiting connection is not cut
// for the crowd's, and a cut does not turn it away next time. A try turned
// away is told that the computer is busy, never that no connection could
// be made.
TEST_F(PersonTest, APersonTryingAgainFromOneAddressGetsInBesideSixtyFourGuessingAddresses) {
  WatchedHost host("halvio-test-host", {"1"}, 1024);
  constexpr int kAddresses = 64;
  hv::test::HoldingClients clients(Holding::WrongPins, hv::test::loopbackSources(kAddresses, 1), host.port(),
                                   host.fingerprint(), 10ms);
  for (int i = 0; i < 24000 && clients.answered() < kAddresses; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(clients.answered(), kAddresses);
  for (int person = 1; person <= 3; ++person) {
    const int tries = personTries(core, host, person, 5);
    std::printf("person %d in after %d tries\n", person, tries);
    EXPECT_GT(tries, 0) << "person " << person;
    // The crowd answered a few times more before the next person.
    const int answered = clients.answered();
    for (int i = 0; i < 3000 && clients.answered() < answered + 4; ++i) std::this_thread::sleep_for(10ms);
  }
}

// As many addresses as the host has places, each holding a connection that
// sends the first byte of a viewer's handshake and then nothing, or the
// whole handshake a byte every 0.9 s, and connecting again as soon as the
// host closes it (at its limit for a handshake, 10 s): a handshake that
// waits on its client and does not come on makes room as a connection that
// sends nothing does, so a person by code gets in, time after time.
class HandshakeCrowdTest : public HostProgramTest, public testing::WithParamInterface<Holding> {};

TEST_P(HandshakeCrowdTest, APersonByCodeGetsInBesideSixtyFourAddressesWhoseHandshakesDoNotComeOn) {
  WatchedHost host("halvio-test-host", {"1"}, 1024);
  constexpr int kAddresses = 64;
  hv::test::HoldingClients clients(GetParam(), hv::test::loopbackSources(kAddresses, 1), host.port(),
                                   host.fingerprint(), 10ms);
  // At its steady state: each client closed by the host once and back.
  for (int i = 0; i < 6000 && clients.connections() < 2 * kAddresses; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(clients.connections(), 2 * kAddresses);
  for (int person = 1; person <= 3; ++person) {
    const int tries = personTries(core, host, person, 5);
    std::printf("%s: person %d in after %d tries\n", hv::test::holdingName(GetParam()), person, tries);
    EXPECT_GT(tries, 0) << "person " << person;
  }
}

INSTANTIATE_TEST_SUITE_P(Crowds, HandshakeCrowdTest,
                         testing::Values(Holding::HandshakeByte, Holding::HandshakeTrickle),
                         [](const testing::TestParamInfo<Holding>& info) {
                           return std::string(info.param == Holding::HandshakeByte ? "OneByte" : "ByteEveryNineTenths");
                         });

INSTANTIATE_TEST_SUITE_P(
    Crowds, CrowdTest,
    testing::Values(Crowd{"WrongPinsFromThreeHundredAddresses", Holding::WrongPins,
                          hv::test::loopbackSources(300, 1), 10ms, 0, 0},
                    Crowd{"IdleConnectionsFromOneAddress", Holding::Idle, std::vector<std::string>(100, "127.0.0.2"),
                          0ms, 1, 5},
                    Crowd{"WrongPinsFromSixteenAddresses", Holding::WrongPins, hv::test::loopbackSources(16, 8), 10ms,
                          10, 1},
                    Crowd{"LengthHeadersAloneFromSixtyFourAddresses", Holding::LengthAlone,
                          hv::test::loopbackSources(64, 1), 100ms, 3, 3, kFarBelowLargestPackets},
                    Crowd{"JunkBodiesFromSixtyFourAddresses", Holding::JunkBody, hv::test::loopbackSources(64, 1), 100ms,
                          3, 3, kFarBelowLargestPackets}),
    [](const testing::TestParamInfo<Crowd>& info) { return std::string(info.param.name); });

}  // namespace
