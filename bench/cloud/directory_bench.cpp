// Connecting by device identifier against connecting by connection code, in
// the same run, to the same cloud-mode host (halvio-test-directory-host) with
// halvio-cloud on loopback. The identifier path adds the directory read, the
// ticket reservation, the host's authorisation and the commit; the parts are
// timed on their own as well.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "cloud/account_store.h"
#include "cloud/device_directory.h"
#include "cloud/firebase_client.h"
#include "cloud/google_users.h"
#include "halvio_core.h"
#include "support/call_latency.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/core_library.h"
#include "support/host_program.h"
#include "support/loopback.h"
#include "support/program_arguments.h"

namespace {

using namespace std::chrono_literals;
using hv::bench::CallFigures;
using hv::bench::measureCalls;

// Twenty connects per path: the p50 is sample 10 and the p99 is sample 19, the slowest.
constexpr int connects = 20;
constexpr int calls = 100;

// The last column compares this measure's p50 with the connection-code p50, which reads 1.00x for
// the code path itself.
void print(const char* name, const CallFigures& f, const CallFigures& peer) {
  std::printf("%-44s p50 %8.2f ms   p99 %8.2f ms   p50 %.2fx code\n", name, f.p50Ms, f.p99Ms, f.p50Ms / peer.p50Ms);
  std::fflush(stdout);
}

class Host {
 public:
  // The child prints READY once it takes commands; every command reply is read back as a line that
  // starts with "REPLY ".
  Host() : process_("halvio-test-directory-host", {"1"}) { process_.expect("READY"); }
  // The child is asked to quit and given up to 10 s to print a line, and is then killed with
  // signal 9 and reaped whether or not it answered.
  ~Host() {
    process_.writeLine("quit");
    process_.readLine(10s);
    process_.kill(9);
    process_.wait();
  }
  void signIn(const hv::test::GoogleUser& user) {
    process_.writeLine("signin " + user.record().dump());
    process_.expect("SIGNED");
  }
  nlohmann::json command(const nlohmann::json& request) {
    process_.writeLine("command " + request.dump());
    // A reply may take up to 60 s; the text after "REPLY " is parsed as JSON.
    return nlohmann::json::parse(process_.expect("REPLY ", 60s));
  }

 private:
  hv::test::ChildProcess process_;
};

// A failed connect ends the whole bench with status 1, so no figure ever includes a failed
// attempt.
void* connectOrDie(const std::string& target) {
  void* handle = hv_connect(hv::test::utf16(target).c_str(), nullptr, nullptr);
  if (handle == nullptr) {
    std::fprintf(stderr, "connect to %s failed\n", target.c_str());
    std::exit(1);
  }
  return handle;
}

}  // namespace

int main(int argc, char** argv) {
  hv::test::checkArguments(argc, argv,
                           "usage: directory_bench\nTimes connecting by device identifier against connecting by "
                           "connection code to one cloud-mode host, with halvio-cloud on 127.0.0.1.",
                           0, 0);
  hv::test::flushEveryLine();
  ::setenv("HALVIO_LOCAL_ADDRESS", "127.0.0.1", 1);
  hv::test::isolateUserFolders();
  auto& cloud = hv::test::CloudServer::shared();
  const auto hostUser = hv::test::newGoogleUser(cloud, "Bench Host");
  const auto viewerUser = hv::test::newGoogleUser(cloud, "Bench Viewer");
  // The viewer signs in within this process, and the host signs in as its own user inside the
  // child.
  hv::test::signInAs(&viewerUser);

  Host host;
  host.signIn(hostUser);
  host.command({{"Kind", "start"}, {"Port", hv::test::freeLoopbackPort()}});
  host.command({{"Kind", "public"}});
  // Waits up to 300 × 100 ms = 30 s for the directory entry; the identifier is read afterwards
  // whether or not the entry became ready.
  for (int i = 0; i < 300 && !host.command({{"Kind", "info"}}).value("DirectoryReady", false); ++i)
    std::this_thread::sleep_for(100ms);
  const std::string id = host.command({{"Kind", "info"}})["DeviceId"];
  std::printf("halvio-cloud on %s, device %s\n", cloud.baseUrl().c_str(), id.c_str());

  // Each connect uses the host's PIN up; the next one waits (untimed) for the
  // new code: from the host for a code, in the directory for an identifier.
  const auto currentPin = [&] { return host.command({{"Kind", "info"}})["Invitation"]["Pin"]; };
  std::vector<double> code, identifier;
  for (int i = 0; i < connects; ++i) {
    // Fetching the code from the host is untimed; only the connect and close are timed.
    const std::string text = hv::test::loopbackCode(host.command({{"Kind", "info"}, {"Address", "127.0.0.1"}}));
    auto started = std::chrono::steady_clock::now();
    hv_close(connectOrDie(text));
    code.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());

    const auto pin = currentPin();
    // Waits up to 100 × 50 ms = 5 s until the directory shows the host's current PIN, so the
    // identifier connect does not use a PIN that is already spent.
    for (int k = 0; k < 100 && hv::resolveDevice(id)["Pin"] != pin; ++k) std::this_thread::sleep_for(50ms);
    started = std::chrono::steady_clock::now();
    hv_close(connectOrDie(id));
    identifier.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    // Waits up to 1 s for the host's session to end before the next round's code connect.
    for (int k = 0; k < 100 && host.command({{"Kind", "info"}})["SessionActive"] == true; ++k)
      std::this_thread::sleep_for(10ms);
  }
  // These samples give no rate, so it is set to 0; the vector is taken by value and sorted, so p50
  // is v[size/2] and p99 is v[size*99/100].
  const auto figures = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return CallFigures{0, v[v.size() / 2], v[v.size() * 99 / 100]};
  };
  const auto codeFigures = figures(code);
  print("hv_connect by connection code (peer)", codeFigures, codeFigures);
  print("hv_connect by device identifier", figures(identifier), codeFigures);

  // The identifier path's cloud calls, one by one.
  print("  directory read (device sign-in + read)", measureCalls(calls, [&](int) { hv::resolveDevice(id); }),
        codeFigures);
  // Each reserved ticket is passed straight back in a cancel, so every sample times the pair of
  // calls together.
  print("  ticket reserve + cancel", measureCalls(calls, [&](int) {
          const auto ticket = hv::callAccount({{"action", "reserve"}, {"deviceId", id}})["ticket"];
          hv::callAccount({{"action", "cancel"}, {"ticket", ticket}});
        }),
        codeFigures);
  return 0;
}
