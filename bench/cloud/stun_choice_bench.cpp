// Sessions through the rendezvous when the first configured STUN server is
// silent, beside the same sessions with only the server that answers (the
// floor), in one run. A cloud-mode host (halvio-test-directory-host) that no
// TCP connection reaches and a viewer (halvio-test-network-peer) that
// connects several times one after the other, each connection a new peer
// connection on both sides; halvio-cloud and both STUN servers (one
// answering, one bound but silent) on loopback. With --before, the same
// programs of another build's program folder run beside this build's, the
// order alternating from round to round.
// Per connection of the viewer's life: the time from its connect to the
// host's welcome (the host polls for offers every 3 s and the viewer for the
// answer every 1.5 s, so single times scatter by seconds; the medians tell).
//
//   stun_choice_bench [--before BIN_DIR] [--rounds N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/figures.h"
#include "session/connection_code.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/loopback.h"
#include "support/program_arguments.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kConnections = 4;

// A UDP port on 127.0.0.1: bound and never read (silent), or answering
// every binding request with a mapped address.
class StunServer {
 public:
  explicit StunServer(bool answers) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no UDP port for a STUN server");
    port_ = ntohs(address.sin_port);
    if (answers) thread_ = std::thread([this] { serve(); });
  }
  ~StunServer() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(socket_);
  }
  std::string url() const { return "stun:127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    while (!stopping_) {
      pollfd ready{socket_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      std::array<unsigned char, 1500> in{};
      sockaddr_storage from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n = ::recvfrom(socket_, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n < 20 || in[0] != 0x00 || in[1] != 0x01) continue;
      // Binding success with the sender's own address as XOR-MAPPED-ADDRESS.
      const auto* sender = reinterpret_cast<const sockaddr_in*>(&from);
      std::array<unsigned char, 32> out{};
      out[0] = 0x01;
      out[1] = 0x01;
      out[3] = 12;
      std::memcpy(&out[4], &in[4], 16);
      out[21] = 0x20;
      out[23] = 8;
      out[25] = 0x01;
      const std::uint16_t port = ntohs(sender->sin_port) ^ 0x2112;
      out[26] = static_cast<unsigned char>(port >> 8);
      out[27] = static_cast<unsigned char>(port & 0xFF);
      const std::uint32_t ip = ntohl(sender->sin_addr.s_addr) ^ 0x2112A442u;
      for (int i = 0; i < 4; ++i) out[std::size_t(28 + i)] = static_cast<unsigned char>(ip >> (24 - 8 * i));
      ::sendto(socket_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
  }
  int socket_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One line that starts with one of the prefixes; throws after the timeout.
std::string expectAny(hv::test::ChildProcess& process, const std::vector<std::string>& prefixes,
                      std::chrono::seconds timeout) {
  for (;;) {
    const auto line = process.readLine(timeout);
    if (!line) throw std::runtime_error("no answer from " + std::to_string(process.pid()));
    for (const auto& prefix : prefixes)
      if (line->starts_with(prefix)) return *line;
  }
}

// A host and a viewer of one build, the cloud configuration in `config`;
// milliseconds from each connect to its welcome (-1 for a failed one).
std::vector<double> sessions(const std::string& folder, const fs::path& config) {
  // The configuration goes to the programs alone, through env(1): this
  // process runs threads already.
  const std::string environment = "HALVIO_CLOUD_CONFIG=" + config.string();
  hv::test::ChildProcess host("/usr/bin/env", {environment, folder + "/halvio-test-directory-host", "1", "127.0.0.1"});
  host.expect("READY");
  const auto command = [&](const nlohmann::json& request) {
    host.writeLine("command " + request.dump());
    return nlohmann::json::parse(host.expect("REPLY ", 60s));
  };
  command({{"Kind", "start"}, {"Port", hv::test::freeLoopbackPort()}});
  for (int i = 0; i < 600; ++i) {
    const auto info = command({{"Kind", "info"}});
    if (info["Invitation"].contains("Room") && !info.value("RtcPreparing", true)) break;
    std::this_thread::sleep_for(50ms);
  }
  hv::test::ChildProcess viewer("/usr/bin/env", {environment, folder + "/halvio-test-network-peer", "viewer"});
  viewer.expect("READY");
  std::vector<double> taken;
  for (int i = 0; i < kConnections; ++i) {
    // A code that names addresses where nothing listens: the data channel only.
    const auto code = hv::connectionCode(command({{"Kind", "info"}, {"Address", "127.0.0.3"}})["Invitation"]);
    viewer.writeLine("connect " + code);
    const std::string result = expectAny(viewer, {"CONNECTED ", "FAILED"}, 180s);
    if (!result.starts_with("CONNECTED ")) {
      taken.push_back(-1);
      continue;
    }
    taken.push_back(std::stod(result.substr(10)) / 1000);
    viewer.writeLine("close");
    viewer.expect("CLOSED", 60s);
    for (int k = 0; k < 600 && command({{"Kind", "info"}}).value("SessionActive", true); ++k)
      std::this_thread::sleep_for(20ms);
  }
  viewer.writeLine("quit");
  viewer.readLine(10s);
  viewer.kill(9);
  viewer.wait();
  host.writeLine("quit");
  host.readLine(20s);
  host.kill(9);
  host.wait();
  return taken;
}

void printLoad(const char* when) {
  double load[3] = {};
  ::getloadavg(load, 3);
  std::printf("load %s: %.2f %.2f %.2f (1/5/15 min)\n", when, load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
  const char* const usage =
      "usage: stun_choice_bench [--before BIN_DIR] [--rounds N]\n"
      "Times sessions through the rendezvous with a silent first STUN server against only an answering one; "
      "--before adds the programs of another build's program folder.";
  hv::test::checkArguments(argc, argv, usage, 0, 4);
  std::string before;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--before") before = argv[i + 1];
    else if (std::string(argv[i]) == "--rounds") rounds = hv::test::integerArgument(argv[i + 1], usage);
    else hv::test::usageError(usage);
  }
  if (argc % 2 == 0) hv::test::usageError(usage);
  hv::test::flushEveryLine();
  // Before any thread starts; the programs inherit them. The code's
  // addresses refuse TCP, every WebRTC candidate is 127.0.0.1.
  ::setenv("HALVIO_LOCAL_ADDRESS", "127.0.0.2", 1);
  ::setenv("HALVIO_RTC_ADDRESSES", "127.0.0.1", 1);
  hv::test::isolateUserFolders();
  auto& cloud = hv::test::CloudServer::shared();

  StunServer silent(false), answering(true);
  const auto configWith = [&](const std::string& name, const std::vector<std::string>& servers) {
    auto document = nlohmann::json::parse(readText(cloud.configPath()));
    document["stunServers"] = servers;
    document["caFile"] = fs::absolute(cloud.caFile()).string();
    const auto file = cloud.configPath().parent_path() / (name + ".json");
    std::ofstream(file) << document.dump();
    return file;
  };
  const std::map<std::string, fs::path> configs = {
      {"answering only (floor)", configWith("answering-only", {answering.url()})},
      {"silent first", configWith("silent-first", {silent.url(), answering.url()})}};

  const std::string here = fs::path(hv::test::binaryPath("halvio-test-network-peer")).parent_path().string();
  std::vector<std::pair<std::string, std::string>> builds = {{"this build", here}};
  if (!before.empty()) builds.insert(builds.begin(), {"before", before});
  std::printf("halvio-cloud on %s; %d connections per viewer process, %d rounds\n", cloud.baseUrl().c_str(),
              kConnections, rounds);
  printLoad("at start");

  // (build, configuration) -> per connection index, the times of all rounds.
  std::map<std::pair<std::string, std::string>, std::vector<std::vector<double>>> times;
  for (int round = 0; round < rounds; ++round) {
    auto order = builds;
    if (round % 2 == 1) std::reverse(order.begin(), order.end());
    for (const auto& [build, folder] : order)
      for (const auto& [name, config] : configs) {
        const auto taken = sessions(folder, config);
        auto& slot = times[{build, name}];
        slot.resize(taken.size());
        std::printf("round %d, %-10s %-24s", round + 1, build.c_str(), name.c_str());
        for (std::size_t i = 0; i < taken.size(); ++i) {
          slot[i].push_back(taken[i]);
          std::printf(" %8.0f", taken[i]);
        }
        std::printf("  ms\n");
      }
  }
  printLoad("at end");
  std::printf("\nmedian ms from connect to welcome, by connection of the viewer's process:\n");
  std::printf("%-10s %-24s", "build", "STUN servers");
  for (int i = 0; i < kConnections; ++i) std::printf("   #%d    ", i + 1);
  std::printf("  #2..#%d\n", kConnections);
  for (const auto& [key, perConnection] : times) {
    std::printf("%-10s %-24s", key.first.c_str(), key.second.c_str());
    std::vector<double> later;
    for (std::size_t i = 0; i < perConnection.size(); ++i) {
      std::printf(" %8.0f ", hv::bench::median(perConnection[i]));
      if (i > 0) later.insert(later.end(), perConnection[i].begin(), perConnection[i].end());
    }
    std::printf(" %8.0f\n", hv::bench::median(later));
  }
  return 0;
}
