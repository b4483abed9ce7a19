// The resident memory of a sharing host program beside 64 addresses that
// finish TLS and send a first length header of the largest packet (8 MiB),
// then nothing more, or that many bytes of junk, each connecting again as
// soon as its connection ends; meanwhile viewers of the real library (loaded
// as the desktop program loads it) come in one after the other. Host
// programs of this build and, given its programs folder, of an earlier one,
// in turn, the order alternated, each with a desktop session's soft limit
// of 1,024 descriptors; the viewers alone are the floor. For each: resident
// memory at rest, at its peak while the crowd lasts and 60 s after it
// stopped; the viewers welcomed and their tries. Goals: the peak within
// 100 MB of rest, within 50 MB of it 60 s after.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/core_library.h"
#include "support/holding_clients.h"
#include "support/program_arguments.h"
#include "support/watched_host.h"

namespace {

using Clock = std::chrono::steady_clock;
using hv::test::Holding;

constexpr int kAddresses = 64;
constexpr auto kWarmUp = std::chrono::seconds(20);
constexpr int kViewers = 10;
constexpr int kTriesEach = 5;
constexpr auto kKeptAfter = std::chrono::seconds(60);

double load() {
  double average[1] = {0};
  return getloadavg(average, 1) == 1 ? average[0] : -1;
}

double mib(long kib) { return kib / 1024.0; }

void ignoreEvent(void*, const char16_t*) {}

// One try of a viewer through the library: welcomed or not. Its session is
// closed again and, when it was welcomed, has ended on the host before this
// returns.
bool viewerGetsIn(const hv::test::CoreLibrary& core, hv::test::WatchedHost& host) {
  void* connection = core.connect(hv::test::utf16(host.code()).c_str(), &ignoreEvent, nullptr);
  if (connection == nullptr) return false;
  core.close(connection);
  for (int i = 0; i < 500 && host.command({{"Kind", "info"}}).value("SessionActive", false); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return true;
}

struct Figures {
  double load = 0;
  long resting = 0, peak = 0, kept = 0;  // KiB
  int viewersIn = 0, tries = 0;
  double worstSeconds = 0;
  bool sharingEnded = false;
};

struct Crowd {
  const char* name;
  Holding how;
  int addresses;  // 0: the viewers alone, the floor
};

Figures measure(const hv::test::CoreLibrary& core, const std::string& program, const Crowd& crowd) {
  Figures figures;
  figures.load = load();
  hv::test::WatchedHost host(program, {"3"}, 1024);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  figures.resting = host.figures().residentKiB;
  {
    hv::test::PeakFigures peaks(host.pid());
    hv::test::HoldingClients clients(crowd.how, hv::test::loopbackSources(crowd.addresses, 1), host.port(),
                                     host.fingerprint());
    std::this_thread::sleep_for(kWarmUp);
    for (int v = 0; v < kViewers; ++v) {
      const auto started = Clock::now();
      for (int t = 0; t < kTriesEach; ++t) {
        ++figures.tries;
        if (!viewerGetsIn(core, host)) continue;
        ++figures.viewersIn;
        figures.worstSeconds =
            std::max(figures.worstSeconds, std::chrono::duration<double>(Clock::now() - started).count());
        break;
      }
    }
    figures.peak = peaks.peak().residentKiB;
    for (const auto& event : host.events()) figures.sharingEnded |= event.value("Kind", "") == "error";
  }
  std::this_thread::sleep_for(kKeptAfter);
  figures.kept = host.figures().residentKiB;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: crowd_memory_bench [earlier-programs-folder]";
  hv::test::checkArguments(argc, argv, usage, 0, 1);
  hv::test::flushEveryLine();
  hv::test::isolateUserFolders();
  hv::test::raiseOwnDescriptorLimit();
  const auto& core = hv::test::CoreLibrary::load();
  const std::string earlier = argc > 1 ? std::string(argv[1]) + "/halvio-test-host" : std::string();
  std::printf("Host programs beside %d addresses naming the largest packet, each connecting again 100 ms after\n"
              "its connection ends; %d viewers of the library come after %lld s, %d tries each.\n"
              "Resident MiB at rest, at the peak while the crowd lasts, %lld s after it stopped; above rest.\n",
              kAddresses, kViewers, static_cast<long long>(kWarmUp.count()), kTriesEach,
              static_cast<long long>(kKeptAfter.count()));
  std::printf("%-22s %-8s %5s %7s %7s %7s %9s %9s %12s %7s %7s\n", "crowd", "host", "load", "rest", "peak", "kept",
              "peak-rest", "kept-rest", "viewers", "worst s", "sharing");
  const std::vector<Crowd> crowds = {{"viewers alone", Holding::Idle, 0},
                                     {"8 MiB length alone", Holding::LengthAlone, kAddresses},
                                     {"8 MiB of junk", Holding::JunkBody, kAddresses}};
  int round = 0;
  for (const Crowd& crowd : crowds) {
    for (int repeat = 0; repeat < 2; ++repeat, ++round) {
      std::vector<std::pair<const char*, std::string>> hosts = {{"this", hv::test::binaryPath("halvio-test-host")}};
      if (!earlier.empty()) hosts.insert(round % 2 == 0 ? hosts.begin() : hosts.end(), {"earlier", earlier});
      for (const auto& [name, program] : hosts) {
        const Figures f = measure(core, program, crowd);
        char viewers[32];
        std::snprintf(viewers, sizeof viewers, "%d/%d in %d", f.viewersIn, kViewers, f.tries);
        std::printf("%-22s %-8s %5.1f %7.1f %7.1f %7.1f %9.1f %9.1f %12s %7.1f %7s\n", crowd.name,
                    name, f.load, mib(f.resting), mib(f.peak), mib(f.kept), mib(f.peak - f.resting),
                    mib(f.kept - f.resting), viewers, f.worstSeconds, f.sharingEnded ? "ended" : "on");
      }
    }
  }
  return 0;
}
