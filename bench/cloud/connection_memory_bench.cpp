// halvio-cloud's memory for the connections it holds and after they close,
// each against the server's own resting size, measured on a fresh server:
//   - 10,000 TCP connections that send nothing: memory per connection before
//     any byte arrives;
//   - 1,000 connections that finished TLS and sit idle: memory per connection;
//   - four rounds of opening and closing 6,000 connections that send
//     nothing, and four rounds of 2,000 that finish TLS: the size right after
//     and 10, 30 and 60 s later.
// Given a folder with another halvio-cloud (say, a build from before a
// change), both servers in turn, in alternating order. Every server runs as
// in production, with a request limit longer than the run so that idle
// connections stay open until the bench closes them.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/cloud_server.h"
#include "support/program_arguments.h"
#include "support/tls_test_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kIdleConnections = 10'000;
constexpr int kTlsConnections = 1'000;
constexpr int kRounds = 4;
constexpr int kRoundConnections = 6'000;
constexpr int kTlsRoundConnections = 2'000;
// Below the server's 512 connections of one address.
constexpr int kPerAddress = 500;

long residentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

double loadAverage() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// Loopback source addresses from 127.0.1.0 on: `first` counts in addresses.
std::string source(int first, int index) {
  const int address = first + index / kPerAddress;
  return "127.0." + std::to_string(1 + address / 250) + "." + std::to_string(1 + address % 250);
}

// The server answers GET /ip on a new connection: it has accepted every one
// made before (the listen queue is taken in order).
bool answers(int port) {
  hv::test::TlsClient client(port, "127.0.0.2");
  return client.get("/ip").first == 200;
}

// Plain TCP connections that send nothing; empty when one could not be made.
std::vector<int> openIdle(int port, int count, int firstAddress) {
  std::vector<int> sockets;
  for (int i = 0; i < count; ++i) {
    const int fd = hv::test::tcpSocketFrom(source(firstAddress, i).c_str(), port);
    if (fd < 0) {
      std::fprintf(stderr, "connection %d could not be made\n", i);
      for (int open : sockets) ::close(open);
      return {};
    }
    sockets.push_back(fd);
  }
  return sockets;
}

void closeAll(std::vector<int>& sockets) {
  for (int fd : sockets) ::close(fd);
  sockets.clear();
}

// TLS connections that finished their handshake and sit idle, made by eight
// threads; empty when one failed.
std::vector<std::unique_ptr<hv::test::TlsClient>> openTls(int port, int count, int firstAddress) {
  std::vector<std::unique_ptr<hv::test::TlsClient>> clients(static_cast<std::size_t>(count));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; i < count; i += 8)
        clients[static_cast<std::size_t>(i)] =
            std::make_unique<hv::test::TlsClient>(port, source(firstAddress, i).c_str());
    });
  for (auto& thread : threads) thread.join();
  for (const auto& client : clients)
    if (!client->handshaken()) {
      std::fprintf(stderr, "a TLS connection failed\n");
      return {};
    }
  return clients;
}

// A server of its own for each measure, so that none starts from what an
// earlier one left: its size once settled, and its size now.
class Server {
 public:
  explicit Server(const std::string& program) {
    cloud_.program = program;
    cloud_.extraArguments = {"--request-limit-ms", "3600000"};
    cloud_.start();
    for (int i = 0; i < 5; ++i) answers(cloud_.port());
    std::this_thread::sleep_for(2s);
    resting_ = size();
  }
  ~Server() { cloud_.stop(); }
  int port() const { return cloud_.port(); }
  long resting() const { return resting_; }
  long size() const { return residentKib(cloud_.pid()); }
  // The size now and at 10, 30 and 60 s from now.
  std::vector<long> sizesAfter() const {
    std::vector<long> sizes{size()};
    const auto start = Clock::now();
    for (const auto at : {10s, 30s, 60s}) {
      std::this_thread::sleep_until(start + at);
      sizes.push_back(size());
    }
    return sizes;
  }

 private:
  hv::test::CloudServer cloud_{false};
  long resting_ = 0;
};

// A size: the server's resting size, the size it was measured at, and the
// sizes 10, 30 and 60 s later when looked at.
struct Sizes {
  long resting = 0;
  std::vector<long> kib;
};

struct Run {
  std::string server;
  Sizes idle, tls, idleRounds, tlsRounds;
  double loadBefore = 0, loadAfter = 0;
  bool ok = true;
};

Run measure(const std::string& name, const std::string& program) {
  Run run;
  run.server = name;
  run.loadBefore = loadAverage();
  {
    Server server(program);
    auto idle = openIdle(server.port(), kIdleConnections, 0);
    run.ok = !idle.empty() && answers(server.port());
    std::this_thread::sleep_for(1s);
    run.idle = {server.resting(), {server.size()}};
    closeAll(idle);
  }
  {
    Server server(program);
    auto tls = openTls(server.port(), kTlsConnections, 30);
    run.ok = run.ok && !tls.empty() && answers(server.port());
    std::this_thread::sleep_for(1s);
    run.tls = {server.resting(), {server.size()}};
  }
  {
    // Each round from addresses of its own: the ports the last one closed
    // still wait out their time on the client's side.
    Server server(program);
    for (int round = 0; round < kRounds; ++round) {
      auto sockets = openIdle(server.port(), kRoundConnections, 40 + round * 15);
      run.ok = run.ok && !sockets.empty() && answers(server.port());
      closeAll(sockets);
    }
    run.idleRounds = {server.resting(), server.sizesAfter()};
  }
  {
    Server server(program);
    for (int round = 0; round < kRounds; ++round) {
      auto clients = openTls(server.port(), kTlsRoundConnections, 100 + round * 5);
      run.ok = run.ok && !clients.empty() && answers(server.port());
    }
    run.tlsRounds = {server.resting(), server.sizesAfter()};
  }
  run.loadAfter = loadAverage();
  return run;
}

void print(const Run& run) {
  const auto mib = [](long kib) { return static_cast<double>(kib) / 1024; };
  std::printf("%s:%s\n", run.server.c_str(), run.ok ? "" : " (some connections failed)");
  const auto each = [&](const char* what, int count, const Sizes& sizes) {
    std::printf("  %d %s: %.1f MiB (resting %.1f), %.1f KiB each\n", count, what, mib(sizes.kib[0]),
                mib(sizes.resting), static_cast<double>(sizes.kib[0] - sizes.resting) / count);
  };
  each("TCP connections that sent nothing", kIdleConnections, run.idle);
  each("idle connections after TLS", kTlsConnections, run.tls);
  const auto after = [&](const char* what, const Sizes& sizes) {
    std::printf("  after %d rounds of %s, none open: %.1f MiB at once, %.1f at 10 s, %.1f at 30 s, %.1f at 60 s "
                "(resting %.1f)\n",
                kRounds, what, mib(sizes.kib[0]), mib(sizes.kib[1]), mib(sizes.kib[2]), mib(sizes.kib[3]),
                mib(sizes.resting));
  };
  after("6,000 connections that sent nothing", run.idleRounds);
  after("2,000 connections after TLS", run.tlsRounds);
  std::printf("  load average %.1f before, %.1f after, on %u cores\n", run.loadBefore, run.loadAfter,
              std::thread::hardware_concurrency());
}

}  // namespace

int main(int argc, char** argv) {
  const char* const usage =
      "usage: connection_memory_bench [BASELINE-BIN-FOLDER]\nhalvio-cloud's memory per connection that sent "
      "nothing and per idle TLS connection, and its size after rounds of connections that open and close; also for "
      "the halvio-cloud of the folder given, in alternating order.";
  hv::test::checkArguments(argc, argv, usage, 0, 1);
  hv::test::flushEveryLine();
  hv::test::isolateUserFolders();
  ::signal(SIGPIPE, SIG_IGN);
  if (argc == 2 && ::access((std::string(argv[1]) + "/halvio-cloud").c_str(), X_OK) != 0)
    hv::test::usageError(usage, std::string("no halvio-cloud program in ") + argv[1]);
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < kIdleConnections + 512) {
    std::fprintf(stderr, "needs %d descriptors, the system allows %ld\n", kIdleConnections + 512,
                 static_cast<long>(files.rlim_cur));
    return 1;
  }
  std::vector<Run> runs;
  if (argc == 1) {
    runs.push_back(measure("this build's halvio-cloud", {}));
  } else {
    const std::string before = std::string(argv[1]) + "/halvio-cloud";
    for (int round = 0; round < 2; ++round)
      for (int side = 0; side < 2; ++side)
        runs.push_back(side == round ? measure("baseline " + before, before)
                                     : measure("this build's halvio-cloud", {}));
  }
  bool ok = true;
  for (const auto& run : runs) {
    print(run);
    ok = ok && run.ok;
  }
  return ok ? 0 : 1;
}
