// The WebRTC data channel in the same run as its TCP peer, all on loopback
// (every candidate 127.0.0.1, no STUN server):
// - the transport alone: time to open a pair (offer, answer, channel open)
//   and one-way throughput in 16 KiB messages within the 256 KiB buffered
//   limit, next to chromium's own RTCDataChannel between two pages (the real
//   peer, same bytes, message size and limit) and a loopback TCP socket pair
//   driven through the same transport interface;
// - a whole session: connect time and a file download through the real host
//   and viewer of the library, once over the rendezvous (halvio-cloud and the
//   data channel) and once over TCP, taking turns round after round.
//
//   rtc_bench [--rounds N] [--transport-only]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <mbedtls/ssl.h>
#include <nlohmann/json.hpp>

#include "base/utilities.h"
#include "chromium_data_channel.h"
#include "bench/support/still_desktop.h"
#include "halvio_core.h"
#include "platform/desktop.h"
#include "rtc/rtc_raw.h"
#include "session/connection_code.h"
#include "session/handle.h"
#include "session/host.h"
#include "session/tcp_raw.h"
#include "support/cloud_server.h"
#include "support/loopback.h"
#include "support/program_arguments.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kStreamBytes = 64u << 20;
constexpr std::size_t kFileSize = 32u << 20;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One way through a transport pair, 16 KiB per write as the TLS channel
// hands them down, until the last byte is read; MB/s (10^6 bytes).
double stream(hv::Raw& from, hv::Raw& to) {
  std::vector<unsigned char> block(16384, 0xA5);
  const auto started = Clock::now();
  auto writer = std::async(std::launch::async, [&] {
    std::size_t sent = 0;
    while (sent < kStreamBytes) {
      const int n = from.write(block.data(), std::min(block.size(), kStreamBytes - sent));
      if (n > 0) {
        sent += std::size_t(n);
      } else if (n == MBEDTLS_ERR_SSL_WANT_WRITE) {
        // The transport wakes the writer when there is room again (the
        // channel's buffered-amount-low signal), so the bound is only a guard.
        from.waitReady(true, 1s);
      } else {
        return false;
      }
    }
    return true;
  });
  std::vector<unsigned char> buffer(65536);
  std::size_t got = 0;
  while (got < kStreamBytes) {
    const int n = to.read(buffer.data(), buffer.size());
    if (n > 0) {
      got += std::size_t(n);
    } else if (n == MBEDTLS_ERR_SSL_WANT_READ) {
      to.waitReady(false, 100ms);
    } else {
      break;
    }
  }
  const bool ok = writer.get() && got == kStreamBytes;
  return ok ? double(kStreamBytes) / 1e6 / seconds(Clock::now() - started) : 0;
}

struct RtcPair {
  std::shared_ptr<hv::RtcRaw> viewer, host;
  double openSeconds = 0;
  RtcPair() {
    hv::rtc::Configuration configuration;
    configuration.localAddresses = {"127.0.0.1"};
    const auto started = Clock::now();
    viewer = std::make_shared<hv::RtcRaw>(configuration);
    host = std::make_shared<hv::RtcRaw>(configuration);
    viewer->initialize();
    host->initialize();
    viewer->setAnswer(host->acceptOffer(viewer->createOffer()));
    auto hostOpen = std::async(std::launch::async, [&] { host->waitOpen(); });
    viewer->waitOpen();
    hostOpen.get();
    openSeconds = seconds(Clock::now() - started);
  }
};

struct TcpPair {
  std::shared_ptr<hv::Raw> viewer;
  std::shared_ptr<hv::TcpRaw> host;
  double openSeconds = 0;
  TcpPair() {
    hv::TcpListener listener("127.0.0.1", 0);
    const auto started = Clock::now();
    auto accepted = std::async(std::launch::async, [&] { return listener.accept(); });
    viewer = hv::connectTcp("127.0.0.1", listener.port(), 2500);
    host = accepted.get();
    openSeconds = seconds(Clock::now() - started);
  }
};

std::string command(void* host, const nlohmann::json& request) {
  char16_t* reply = hv_host_command(host, hv::toWide(request.dump()).c_str());
  std::string text = hv::toUtf8(reply);
  hv_free(reply);
  return text;
}

// A cloud-mode host listening on 127.0.0.1 only: a code naming 127.0.0.1
// connects over TCP, one naming 127.0.0.3 (nothing listens) over the
// rendezvous and the data channel.
class Session {
 public:
  explicit Session(const fs::path& share) {
    host = hv_host(nullptr, [](void*, const char16_t*) { return 1 | 4; }, nullptr, hv::toWide(share.string()).c_str());
    static_cast<hv::Handle*>(host)->host->listenAddress = "127.0.0.1";
    command(host, {{"Kind", "start"}, {"Port", hv::test::freeLoopbackPort()}, {"Folder", share.string()}});
    for (int i = 0; i < 300 && !ready(); ++i) std::this_thread::sleep_for(100ms);
  }
  ~Session() { hv_close(host); }
  bool ready() {
    const auto status = nlohmann::json::parse(command(host, {{"Kind", "info"}}));
    return !status["RtcPreparing"].get<bool>() && status["Invitation"].contains("Room");
  }
  // Connects (the PIN changes after every session, so the code is fresh),
  // downloads the file, disconnects; seconds of each, 0 on failure.
  std::pair<double, double> round(const std::string& address, const fs::path& local) {
    const auto status = nlohmann::json::parse(command(host, {{"Kind", "info"}, {"Address", address}}));
    const std::string code = hv::connectionCode(status["Invitation"]);
    const auto started = Clock::now();
    void* viewer = hv_connect(hv::toWide(code).c_str(), nullptr, nullptr);
    if (viewer == nullptr) return {0, 0};
    const double connect = seconds(Clock::now() - started);
    fs::remove(local);
    const auto downloadStarted = Clock::now();
    char16_t* reply = hv_transfer(
        viewer, hv::toWide(nlohmann::json{{"Kind", "download"}, {"Remote", "file.bin"}, {"Local", local.string()}}.dump())
                    .c_str());
    const std::string text = hv::toUtf8(reply);
    hv_free(reply);
    const double download = seconds(Clock::now() - downloadStarted);
    hv_close(viewer);
    // The host frees its slot when it sees the connection close.
    for (int i = 0; i < 300; ++i) {
      if (!nlohmann::json::parse(command(host, {{"Kind", "info"}}))["SessionActive"].get<bool>()) break;
      std::this_thread::sleep_for(20ms);
    }
    const bool ok = text == "{}" && fs::exists(local) && fs::file_size(local) == kFileSize;
    if (!ok) std::printf("download over %s failed: %s\n", address.c_str(), text.c_str());
    return {connect, ok ? download : 0};
  }

 private:
  void* host = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const char* const usage =
      "usage: rtc_bench [--rounds N] [--transport-only]\n"
      "--transport-only: the data channel against chromium's and TCP, without the whole session";
  hv::test::checkArguments(argc, argv, usage, 0, 3);
  hv::test::flushEveryLine();
  int rounds = 3;
  bool transportOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == std::string("--rounds") && i + 1 < argc) {
      rounds = hv::test::integerArgument(argv[++i], usage);
      if (rounds < 1) hv::test::usageError(usage);
    } else if (argv[i] == std::string("--transport-only")) {
      transportOnly = true;
    } else {
      hv::test::usageError(usage);
    }
  }
  // Before any thread starts: the host's local address refuses TCP, and
  // every WebRTC candidate stays on loopback.
  ::setenv("HALVIO_LOCAL_ADDRESS", "127.0.0.2", 1);
  ::setenv("HALVIO_RTC_ADDRESSES", "127.0.0.1", 1);
  hv::test::isolateUserFolders();
  hv::test::CloudServer::shared();

  char browserPattern[] = "/tmp/hvbench-rtc-browser-XXXXXX";
  if (mkdtemp(browserPattern) == nullptr) return 1;
  const fs::path browserFolder = browserPattern;
  std::vector<double> rtcOpen, tcpOpen, chromiumOpen, rtcRate, tcpRate, chromiumRate;
  {
    bench::ChromiumDataChannel chromium(browserFolder);
    // Taking turns, so that a busy moment of the machine falls on each.
    for (int round = 0; round < rounds; ++round) {
      {
        RtcPair rtc;
        rtcOpen.push_back(rtc.openSeconds);
        rtcRate.push_back(stream(*rtc.viewer, *rtc.host));
      }
      chromiumOpen.push_back(chromium.open());
      chromiumRate.push_back(chromium.stream(kStreamBytes, hv::kRtcMessageLimit, hv::kRtcBufferedLimit));
      TcpPair tcp;
      tcpOpen.push_back(tcp.openSeconds);
      tcpRate.push_back(stream(*tcp.viewer, *tcp.host));
    }
  }
  fs::remove_all(browserFolder);
  // One channel waits on its SCTP window and the round trip through the
  // engine's threads; two at once show whether the machine had room for more.
  double together = 0;
  {
    RtcPair first, second;
    const auto started = Clock::now();
    auto other = std::async(std::launch::async, [&] { return stream(*second.viewer, *second.host); });
    const bool ok = stream(*first.viewer, *first.host) > 0 && other.get() > 0;
    together = ok ? 2 * double(kStreamBytes) / 1e6 / seconds(Clock::now() - started) : 0;
  }
  std::printf("transport alone, %d rounds taking turns, medians (first open includes the process's DTLS certificate)\n",
              rounds);
  std::printf("  time to open        data channel %8.1f ms   chromium %8.1f ms   TCP %8.3f ms\n",
              median(rtcOpen) * 1e3, median(chromiumOpen) * 1e3, median(tcpOpen) * 1e3);
  std::printf("  one way, 64 MiB     data channel %8.1f MB/s chromium %8.1f MB/s TCP %8.1f MB/s\n", median(rtcRate),
              median(chromiumRate), median(tcpRate));
  std::printf("  ratios              data channel / chromium %.2f   data channel / TCP %.3f\n",
              median(chromiumRate) > 0 ? median(rtcRate) / median(chromiumRate) : 0.0,
              median(rtcRate) / median(tcpRate));
  std::printf("  two channels at once, together %8.1f MB/s (%.2f x one)\n", together, together / median(rtcRate));
  if (transportOnly) return median(rtcRate) > 0 && median(chromiumRate) > 0 ? 0 : 1;

  char pattern[] = "/tmp/hvbench-rtc-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path scratch = pattern;
  fs::create_directories(scratch / "share");
  {
    std::vector<char> bytes(kFileSize);
    std::mt19937_64 random(11);
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
      const std::uint64_t value = random();
      std::memcpy(&bytes[i], &value, 8);
    }
    std::ofstream(scratch / "share" / "file.bin", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  hv::platform::useDesktop(std::make_shared<hv::bench::StillDesktop>());
  std::vector<double> rtcConnect, tcpConnect, rtcDown, tcpDown;
  bool failed = false;
  {
    Session session(scratch / "share");
    for (int round = 0; round < rounds && !failed; ++round) {
      const auto [rc, rd] = session.round("127.0.0.3", scratch / "rtc.bin");
      const auto [tc, td] = session.round("127.0.0.1", scratch / "tcp.bin");
      failed = rd == 0 || td == 0;
      rtcConnect.push_back(rc);
      tcpConnect.push_back(tc);
      rtcDown.push_back(rd > 0 ? double(kFileSize) / 1e6 / rd : 0);
      tcpDown.push_back(td > 0 ? double(kFileSize) / 1e6 / td : 0);
    }
  }
  fs::remove_all(scratch);
  std::printf("session through the library, 32 MiB download, %d rounds taking turns, medians\n", rounds);
  std::printf("  connect           rendezvous %8.1f ms   TCP %8.1f ms   ratio %.1f\n", median(rtcConnect) * 1e3,
              median(tcpConnect) * 1e3, median(rtcConnect) / median(tcpConnect));
  std::printf("  download          WebRTC     %8.1f MB/s TCP %8.1f MB/s   ratio %.3f\n", median(rtcDown),
              median(tcpDown), median(tcpDown) > 0 ? median(rtcDown) / median(tcpDown) : 0.0);
  std::printf("  (the rendezvous connect includes the host's poll of its room, every 3 s, and the viewer's\n"
              "   poll for the answer, every 1.5 s)\n");
  return failed ? 1 : 0;
}
