// A viewer's time from connecting to the welcome on a sharing host in this
// process (synthetic desktop, 127.0.0.1), alone and beside 4 and 32 clients
// that finish TLS and then hold their connection with a byte every few
// seconds, reconnecting whenever cut. Goal: with them, at most 1.5 times the
// time without them.
// Then beside clients that hold every place the host has for connections
// without the PIN: 64 from the viewer's own address, idle after TLS, and 8
// from each of 16 other addresses, idle, dribbling, over plain TCP or sending
// wrong PINs, all connecting again whenever cut. Goal: welcome within 15 s.
// Last, how fast 90 connections that send wrong PINs and connect again
// whenever they end learn their guesses were wrong, from one address and
// from eight: over 10 s, against a host program of this build and, given its
// programs folder, of an earlier one, in turn, both run and counted alike.
// Goal: no more than the host's one wrong answer a second.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench/support/figures.h"
#include "base/utilities.h"
#include "session/host.h"
#include "session/host_commands.h"
#include "session/tcp_raw.h"
#include "session/tls.h"
#include "session/wire.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/holding_clients.h"
#include "support/loopback.h"
#include "support/program_arguments.h"
#include "support/synthetic_desktop.h"
#include "support/trickling_clients.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTrials = 15;
constexpr int kAttackTrials = 7;
constexpr int kGuessSeconds = 10;
constexpr int kGuessers = 90;

// Connect, TLS, hello with the PIN, welcome: milliseconds; -1 when the
// viewer is refused.
double timeToWelcome(hv::Host& host, int port) {
  std::string pin;
  {
    std::lock_guard guard(host.mutex);
    pin = host.identity.pin;
  }
  const auto start = Clock::now();
  double taken = -1;
  try {
    auto wire = hv::Wire::create(
        std::make_shared<hv::Tls>(hv::connectTcp("127.0.0.1", port, 20000), nullptr, host.identity.fingerprint));
    wire->start();
    const auto welcome = wire->request({{"Kind", "hello"}, {"Text", pin}});
    if (welcome.value("Kind", "") == "welcome") taken = hv::bench::ms(Clock::now() - start);
    wire->close();
    wire->joinReader();
  } catch (const std::exception& refused) {
    std::printf("  viewer refused: %s\n", refused.what());
  }
  // The host ends the session before the next viewer's slot is free.
  for (int i = 0; i < 500 && host.sessionSlot.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return taken;
}

double load() {
  double average[1] = {0};
  return getloadavg(average, 1) == 1 ? average[0] : -1;
}

struct Resolved {
  double answered = 0;  // per second
  double ended = 0;     // ended after the PIN without an answer, per second
};

// Wrong PINs from these sources against a host program (a path), counted
// over kGuessSeconds after a moment for the clients to take every place.
Resolved guessAgainst(const std::string& program, const std::vector<std::string>& sources,
                      std::chrono::milliseconds pause) {
  constexpr auto kSettle = std::chrono::seconds(2);
  hv::test::ChildProcess host(program, {"3"});
  const auto bytes = hv::base64Decode(host.expect("READY "));
  const auto invitation = nlohmann::json::parse(bytes.begin(), bytes.end());
  Resolved rate;
  {
    hv::test::HoldingClients guessers(hv::test::Holding::WrongPins, sources, invitation.at("Port"),
                                      invitation.at("Fingerprint"), pause);
    std::this_thread::sleep_for(kSettle);
    const int answered = guessers.answered(), ended = guessers.endedAfterPin();
    const auto from = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(kGuessSeconds));
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    rate.answered = (guessers.answered() - answered) / seconds;
    rate.ended = (guessers.endedAfterPin() - ended) / seconds;
  }
  host.writeLine("quit");
  host.expect("BYE");
  host.wait();
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: admission_bench [reconnect-pause-ms [earlier-programs-folder]]";
  hv::test::checkArguments(argc, argv, usage, 0, 2);
  hv::test::flushEveryLine();
  // How long the holding clients wait before connecting again once cut.
  const auto attackPause = std::chrono::milliseconds(argc > 1 ? hv::test::integerArgument(argv[1], usage) : 100);
  hv::test::isolateUserFolders();
  auto desktop = std::make_shared<hv::test::SyntheticDesktop>(1280, 720);
  hv::platform::useDesktop(desktop);
  double alone = 0;
  std::printf("Viewer's time to welcome on 127.0.0.1, median of %d (ms)\n", kTrials);
  std::printf("%-34s %9s %7s\n", "beside", "welcome", "ratio");
  for (const int holders : {0, 4, 32}) {
    hv::Host host(u"");
    host.onPermission = [](const std::string&) { return hv::Permission::fromBits(3); };
    const int port = hv::test::freeLoopbackPort();
    hv::hostCommand(host, {{"Kind", "start"}, {"Port", port}});
    std::unique_ptr<hv::test::TricklingClients> clients;
    if (holders > 0) {
      clients = std::make_unique<hv::test::TricklingClients>(holders, "127.0.0.2", port, host.identity.fingerprint);
      clients->waitForHandshakes(holders);
    }
    std::vector<double> times;
    for (int i = 0; i < kTrials; ++i) times.push_back(timeToWelcome(host, port));
    const double figure = hv::bench::median(times);
    if (holders == 0) alone = figure;
    std::printf("%2d clients holding connections      %9.2f %7.2f\n", holders, figure, alone > 0 ? figure / alone : 0.0);
    clients.reset();
    host.stop();
  }
  std::printf("\nBeside clients holding every place (%d trials each; worst and median, ms)\n", kAttackTrials);
  std::printf("%-44s %9s %9s %8s\n", "clients", "median", "worst", "refused");
  using hv::test::Holding;
  struct Attack {
    Holding how;
    std::vector<std::string> sources;
    const char* from;
  };
  const std::vector<Attack> attacks = {
      {Holding::Idle, {}, "none"},
      {Holding::Idle, std::vector<std::string>(64, "127.0.0.1"), "64 from the viewer's address"},
      {Holding::Idle, hv::test::loopbackSources(16, 8), "8 from each of 16 addresses"},
      {Holding::Dribbling, hv::test::loopbackSources(16, 8), "8 from each of 16 addresses"},
      {Holding::PlainTcp, hv::test::loopbackSources(16, 8), "8 from each of 16 addresses"},
      {Holding::WrongPins, hv::test::loopbackSources(16, 8), "8 from each of 16 addresses"},
  };
  for (const auto& attack : attacks) {
    hv::Host host(u"");
    host.onPermission = [](const std::string&) { return hv::Permission::fromBits(3); };
    const int port = hv::test::freeLoopbackPort();
    hv::hostCommand(host, {{"Kind", "start"}, {"Port", port}});
    std::unique_ptr<hv::test::HoldingClients> clients;
    if (!attack.sources.empty()) {
      clients = std::make_unique<hv::test::HoldingClients>(attack.how, attack.sources, port, host.identity.fingerprint,
                                                           attackPause);
      for (int i = 0; i < 3000 && host.strangersHeld() < host.connectionLimit; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<double> times;
    int refused = 0;
    for (int i = 0; i < kAttackTrials; ++i) {
      const double taken = timeToWelcome(host, port);
      if (taken < 0)
        ++refused;
      else
        times.push_back(taken);
    }
    const double worst = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
    const std::string label = attack.sources.empty()
                                  ? std::string(attack.from)
                                  : std::string(attack.from) + ", " + hv::test::holdingName(attack.how);
    std::printf("%-44s %9.1f %9.1f %8d\n", label.c_str(), hv::bench::median(times), worst, refused);
    clients.reset();
    host.stop();
  }
  hv::platform::useDesktop(nullptr);

  // Guesses resolved: a guess is resolved when the guesser learns it was
  // wrong. An answer tells it; so does the end of a connection after the
  // PIN, from a host that compared the PIN as it came (the earlier one),
  // but not from this one, which ends no connection whose PIN it has
  // compared before answering it, and cuts only connections not yet compared.
  const std::string earlier = argc > 2 ? std::string(argv[2]) + "/halvio-test-host" : std::string();
  std::printf("\nWrong PINs from %d connections that connect again whenever they end, over %d s (per second)\n",
              kGuessers, kGuessSeconds);
  std::printf("%-16s %-8s %6s %9s %12s %9s\n", "from", "host", "load", "answered", "ended after", "resolved");
  struct Source {
    const char* name;
    std::vector<std::string> sources;
  };
  std::vector<std::string> eight;
  for (int i = 0; i < kGuessers; ++i) eight.push_back("127.0.0." + std::to_string(2 + i % 8));
  const std::vector<Source> runs = {{"one address", std::vector<std::string>(kGuessers, "127.0.0.2")},
                                    {"eight addresses", eight}};
  for (std::size_t r = 0; r < runs.size(); ++r) {
    std::vector<std::pair<const char*, std::string>> hosts = {{"this", hv::test::binaryPath("halvio-test-host")}};
    if (!earlier.empty()) hosts.insert(r % 2 == 0 ? hosts.begin() : hosts.end(), {"earlier", earlier});
    for (const auto& [name, program] : hosts) {
      const double before = load();
      const Resolved rate = guessAgainst(program, runs[r].sources, attackPause);
      const bool earlierHost = std::string(name) == "earlier";
      std::printf("%-16s %-8s %6.1f %9.1f %12.1f %9.1f\n", runs[r].name, name, before, rate.answered, rate.ended,
                  rate.answered + (earlierHost ? rate.ended : 0.0));
    }
  }
  return 0;
}
