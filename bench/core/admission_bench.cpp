// A viewer's time from connecting to the welcome on a sharing host in this
// process (synthetic desktop, 127.0.0.1), alone and beside 4 and 32 clients
// that finish TLS and then hold their connection with a byte every few
// seconds, reconnecting whenever cut. Goal: with them, at most 1.5 times the
// time without them.
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/support/figures.h"
#include "session/host.h"
#include "session/host_commands.h"
#include "session/tcp_raw.h"
#include "session/tls.h"
#include "session/wire.h"
#include "support/cloud_server.h"
#include "support/loopback.h"
#include "support/program_arguments.h"
#include "support/synthetic_desktop.h"
#include "support/trickling_clients.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTrials = 15;

// Connect, TLS, hello with the PIN, welcome: milliseconds.
double timeToWelcome(hv::Host& host, int port) {
  std::string pin;
  {
    std::lock_guard guard(host.mutex);
    pin = host.identity.pin;
  }
  const auto start = Clock::now();
  auto wire = hv::Wire::create(
      std::make_shared<hv::Tls>(hv::connectTcp("127.0.0.1", port, 20000), nullptr, host.identity.fingerprint));
  wire->start();
  const auto welcome = wire->request({{"Kind", "hello"}, {"Text", pin}});
  const double taken = hv::bench::ms(Clock::now() - start);
  if (welcome.value("Kind", "") != "welcome") throw std::runtime_error("no welcome");
  wire->close();
  wire->joinReader();
  // The host ends the session before the next viewer's slot is free.
  for (int i = 0; i < 500 && host.sessionSlot.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return taken;
}

}  // namespace

int main(int argc, char** argv) {
  hv::test::checkArguments(argc, argv, "usage: admission_bench", 0, 0);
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
      clients->waitForHandshakes(std::min(holders, static_cast<int>(host.connectionsPerAddress)));
    }
    std::vector<double> times;
    for (int i = 0; i < kTrials; ++i) times.push_back(timeToWelcome(host, port));
    const double figure = hv::bench::median(times);
    if (holders == 0) alone = figure;
    std::printf("%2d clients holding connections      %9.2f %7.2f\n", holders, figure, alone > 0 ? figure / alone : 0.0);
    clients.reset();
    host.stop();
  }
  hv::platform::useDesktop(nullptr);
  return 0;
}
