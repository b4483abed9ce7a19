// A session by device identifier through two NATs next to the same session
// over direct TCP, in one run (root only: network namespaces, NatLab):
// - through NAT: a viewer in the other home; TCP fails, the data channel
//   opens with candidates found through coturn;
// - direct TCP: a viewer in the host's own home, same host, same back end;
// - the data channel's own ceiling: a pair of the transport in this process
//   on loopback, one way, 16 KiB writes, once per round.
// Per path: time to the first picture (from the connect's start), the part
// of it after TCP was given up, and the throughput of a 64 MiB upload.
//
//   nat_bench [--rounds N]
#include <mbedtls/ssl.h>

#include <cstring>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/figures.h"
#include "cloud/google_users.h"
#include "network/nat_deployment.h"
#include "network/nat_peer.h"
#include "rtc/rtc_raw.h"
#include "support/loopback.h"
#include "support/program_arguments.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using hv::test::NatLab;
using hv::test::NatPeer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kUploadBytes = 64u << 20;
constexpr std::size_t kStreamBytes = 64u << 20;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Round {
  double firstPictureMs = 0;   // from the connect's start
  double afterTcpMs = 0;       // when TCP was given up (0 on the direct path)
  double uploadMBps = 0;
};

// One session of the viewer with the host: connect, first picture, upload,
// close; zeros when a step failed.
Round session(NatPeer& viewer, NatPeer& host, const std::string& id, const fs::path& upload, const fs::path& share,
              int number) {
  Round round;
  viewer.writeLine("connect " + id);
  const std::string connected = viewer.readUntilAny({"CONNECTED", "FAILED"}, 180s);
  if (!connected.starts_with("CONNECTED")) {
    std::printf("connect failed: %s\n", viewer.errors().empty() ? "?" : viewer.errors().back().c_str());
    return round;
  }
  viewer.writeLine("frame");
  const std::string frame = viewer.readUntilAny({"FRAME ", "NOFRAME"}, 90s);
  if (!frame.starts_with("FRAME ")) return round;
  round.firstPictureMs = std::stod(frame.substr(frame.rfind(' ') + 1)) / 1000;
  round.afterTcpMs = viewer.statusAtMs("TCP bağlantısı kurulamadı");
  const std::string remote = "upload-" + std::to_string(number) + ".bin";
  const auto started = Clock::now();
  const auto reply = viewer.command({{"Kind", "upload"}, {"Local", upload.string()}, {"Remote", remote}}, "transfer ",
                                    600s);
  const double elapsed = seconds(Clock::now() - started);
  if (reply == nlohmann::json::object() && fs::file_size(share / remote) == kUploadBytes)
    round.uploadMBps = double(kUploadBytes) / 1e6 / elapsed;
  fs::remove(share / remote);
  viewer.writeLine("close");
  viewer.readUntil("CLOSED");
  host.waitFor([&] { return !host.command({{"Kind", "info"}}).value("SessionActive", true); });
  return round;
}

// One way through a data channel pair on loopback, in MB/s.
double channelCeiling() {
  hv::rtc::Configuration configuration;
  configuration.localAddresses = {"127.0.0.1"};
  auto viewer = std::make_shared<hv::RtcRaw>(configuration);
  auto host = std::make_shared<hv::RtcRaw>(configuration);
  viewer->initialize();
  host->initialize();
  viewer->setAnswer(host->acceptOffer(viewer->createOffer()));
  auto hostOpen = std::async(std::launch::async, [&] { host->waitOpen(); });
  viewer->waitOpen();
  hostOpen.get();
  std::vector<unsigned char> block(16384, 0xA5);
  const auto started = Clock::now();
  auto writer = std::async(std::launch::async, [&] {
    std::size_t sent = 0;
    while (sent < kStreamBytes) {
      const int n = viewer->write(block.data(), std::min(block.size(), kStreamBytes - sent));
      if (n > 0)
        sent += std::size_t(n);
      else if (n == MBEDTLS_ERR_SSL_WANT_WRITE)
        viewer->waitReady(true, 2ms);
      else
        return false;
    }
    return true;
  });
  std::vector<unsigned char> buffer(65536);
  std::size_t got = 0;
  while (got < kStreamBytes) {
    const int n = host->read(buffer.data(), buffer.size());
    if (n > 0)
      got += std::size_t(n);
    else if (n == MBEDTLS_ERR_SSL_WANT_READ)
      host->waitReady(false, 100ms);
    else
      break;
  }
  const bool ok = writer.get() && got == kStreamBytes;
  const double rate = ok ? double(kStreamBytes) / 1e6 / seconds(Clock::now() - started) : 0;
  viewer->close();
  host->close();
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  const char* const usage = "usage: nat_bench [--rounds N]";
  hv::test::checkArguments(argc, argv, usage, 0, 2);
  hv::test::flushEveryLine();
  int rounds = 3;
  if (argc == 3 && argv[1] == std::string("--rounds")) {
    rounds = hv::test::integerArgument(argv[2], usage);
    if (rounds < 1) hv::test::usageError(usage);
  } else if (argc != 1) {
    hv::test::usageError(usage);
  }
  if (const std::string why = NatLab::unavailable(); !why.empty()) {
    std::printf("nat_bench: %s\n", why.c_str());
    return 0;
  }
  hv::test::isolateUserFolders();
  const fs::path folder = hv::test::makeTempFolder("nat-bench");
  int status = 0;
  try {
    hv::test::NatDeployment deployment(folder / "deployment");
    const auto hostUser = hv::test::newGoogleUser(deployment.baseUrl(), deployment.caFile(), "Hakan Ev");
    const auto viewerUser = hv::test::newGoogleUser(deployment.baseUrl(), deployment.caFile(), "Vera Göz");
    const fs::path share = folder / "share", upload = folder / "upload.bin";
    fs::create_directories(share);
    {
      std::string bytes(kUploadBytes, '\0');
      std::mt19937_64 random(40);
      for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const std::uint64_t value = random();
        std::memcpy(&bytes[i], &value, 8);
      }
      std::ofstream(upload, std::ios::binary) << bytes;
    }
    const auto peer = [](const std::string& space, std::vector<std::string> arguments) {
      arguments.insert(arguments.begin(), hv::test::binaryPath("halvio-test-network-peer"));
      return std::make_unique<NatPeer>(NatLab::inside(space, arguments));
    };
    auto& lab = deployment.lab();
    auto host = peer(lab.home1(), {"host", "7", share.string()});
    host->signIn(hostUser.record());
    host->command({{"Kind", "start"}, {"Port", hv::test::freeLoopbackPort()}, {"Folder", share.string()}});
    // As the main window does: the invitation then names the NAT's address too.
    std::printf("host's public address: %s\n", host->command({{"Kind", "public"}}).dump().c_str());
    if (!host->waitFor([&] {
          const auto info = host->command({{"Kind", "info"}});
          return info.value("DirectoryReady", false) && !info.value("RtcPreparing", true);
        }))
      throw std::runtime_error("the host was not published");
    const std::string id = host->command({{"Kind", "info"}}).value("DeviceId", "");
    auto throughNat = peer(lab.home2(), {"viewer"});
    auto direct = peer(lab.home1(), {"viewer"});
    throughNat->signIn(viewerUser.record());
    direct->signIn(viewerUser.record());

    std::vector<double> natPicture, natRendezvous, natUpload, directPicture, directUpload, ceiling, natToCeiling;
    for (int i = 0; i < rounds; ++i) {
      const Round nat = session(*throughNat, *host, id, upload, share, 2 * i);
      const Round tcp = session(*direct, *host, id, upload, share, 2 * i + 1);
      // In every round, so that the ratio compares like with like on a
      // machine whose load changes.
      const double channel = channelCeiling();
      std::printf("round %d: NAT picture %.0f ms (%.0f ms after TCP), upload %.1f MB/s; direct TCP picture %.0f ms, "
                  "upload %.1f MB/s; data channel alone %.1f MB/s\n",
                  i + 1, nat.firstPictureMs, nat.firstPictureMs - nat.afterTcpMs, nat.uploadMBps, tcp.firstPictureMs,
                  tcp.uploadMBps, channel);
      ceiling.push_back(channel);
      natToCeiling.push_back(channel > 0 ? nat.uploadMBps / channel : 0);
      if (i == 0)
        for (const auto& [at, text] : throughNat->statusTimes()) std::printf("  NAT connect, %6.0f ms: %s\n", at, text.c_str());
      natPicture.push_back(nat.firstPictureMs);
      natRendezvous.push_back(nat.firstPictureMs - nat.afterTcpMs);
      natUpload.push_back(nat.uploadMBps);
      directPicture.push_back(tcp.firstPictureMs);
      directUpload.push_back(tcp.uploadMBps);
    }
    const double np = hv::bench::median(natPicture), dp = hv::bench::median(directPicture);
    const double nu = hv::bench::median(natUpload), du = hv::bench::median(directUpload);
    const double nr = hv::bench::median(natRendezvous);
    std::printf("first picture: NAT %.0f ms, direct TCP %.0f ms: ratio %.2f (goal <= 2); after TCP was given up "
                "%.0f ms: ratio %.2f\n",
                np, dp, dp > 0 ? np / dp : 0, nr, dp > 0 ? nr / dp : 0);
    std::printf("upload: NAT %.1f MB/s, direct TCP %.1f MB/s (ratio %.2f); data channel alone %.1f MB/s: "
                "NAT / channel %.2f, median of the rounds' ratios (goal >= 0.5)\n",
                nu, du, du > 0 ? nu / du : 0, hv::bench::median(ceiling), hv::bench::median(natToCeiling));
  } catch (const std::exception& failure) {
    std::printf("nat_bench failed: %s\n", failure.what());
    status = 1;
  }
  fs::remove_all(folder);
  return status;
}
