// The account path through the real client against halvio-cloud on loopback:
// "profile" (a signed call of the account function), "profile" with the token
// refresh a new run starts with, a pending sign-in poll and a whole web sign-in,
// each next to the floor of a plain getDocument through the same HTTPS client.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/utilities.h"
#include "cloud/account_requests.h"
#include "cloud/account_store.h"
#include "cloud/firebase_client.h"
#include "platform/open_url.h"
#include "support/call_latency.h"
#include "support/cloud_server.h"
#include "support/program_arguments.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each measure makes 300 timed calls, except the one after a restart, which makes calls / 3 = 100
// because each of its calls also refreshes and saves the token.
constexpr int calls = 300;
// Twelve whole sign-ins are timed, so the median completion below is pageMs[6] of the twelve
// sorted times.
constexpr int signIns = 12;

using hv::bench::CallFigures;
using hv::bench::measureCalls;

// The last column is this measure's p50 over the floor's p50, so the floor printed against itself
// reads 1.00x.
void print(const char* name, const CallFigures& f, const CallFigures& floor) {
  std::printf("%-40s %8.0f /s   p50 %7.2f ms   p99 %7.2f ms   p50 %.2fx floor\n", name, f.perSecond, f.p50Ms,
              f.p99Ms, f.p50Ms / floor.p50Ms);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  hv::test::checkArguments(argc, argv,
                           "usage: account_bench\nTimes the account requests through the core's client against "
                           "halvio-cloud on 127.0.0.1.",
                           0, 0);
  hv::test::flushEveryLine();
  hv::test::isolateUserFolders();
  auto& cloud = hv::test::CloudServer::shared();
  std::string opened;
  // Any URL the core asks to open is only stored in `opened` and reported as opened.
  hv::platform::setUrlOpener([&](const std::string& url) {
    opened = url;
    return true;
  });
  const std::string email = "bench@example.com";
  const std::string password = "bench-parola-1";
  // Posts JSON straight to the server's sign-in pages, as the web page would, trusting the
  // server's CA file.
  const auto page = [&](const std::string& path, const nlohmann::json& body) {
    return hv::test::rawRequest("POST", cloud.baseUrl() + path, body.dump(), cloud.caFile());
  };
  // Registers the account once, before any timing; every completion below signs in with this email
  // and password.
  page("/login/register", {{"email", email}, {"password", password}, {"name", "Bench"}});

  hv::FirebaseClient client;
  client.ensureSignedIn();
  const std::string path = "devices/100000001";
  client.createDocument(path, {{"ownerUid", hv::stringValue(client.uid)}});
  std::printf("halvio-cloud on %s\n", cloud.baseUrl().c_str());
  // The floor is a plain signed document read of the document created just above.
  const auto floor = measureCalls(calls, [&](int) { client.getDocument(path); });
  print("floor: client getDocument", floor, floor);

  std::string nonce;
  // `start` stores the nonce that `poll` and `complete` send, so a new sign-in must begin with
  // `start`.
  const auto start = [&] { nonce = hv::accountCommand({{"action", "login-start"}})["nonce"].get<std::string>(); };
  const auto poll = [&] { return hv::accountCommand({{"action", "login-poll"}, {"nonce", nonce}}); };
  const auto complete = [&] {
    page("/login/complete", {{"nonce", nonce}, {"email", email}, {"password", password}, {"confirmed", true}});
  };

  start();
  print("login-poll while pending", measureCalls(calls, [&](int) { poll(); }), floor);
  complete();
  // After the page completes, the poll must carry the profile; otherwise there is no signed
  // account to time.
  if (!poll().contains("profile")) {
    std::fprintf(stderr, "sign-in failed\n");
    return 1;
  }
  print("profile (signed call)", measureCalls(calls, [&](int) { hv::accountCommand({{"action", "profile"}}); }), floor);
  print("profile after a restart (refresh + save)", measureCalls(calls / 3, [&](int) {
          {
            // Zeroing the expiry under the account mutex makes the next profile call refresh the
            // token and save it first, as the first call after a restart would.
            std::lock_guard lock(hv::accountMutex);
            hv::accountExpiry = 0;
          }
          hv::accountCommand({{"action", "profile"}});
        }),
        floor);

  std::vector<double> pageMs;
  const auto whole = measureCalls(signIns, [&](int) {
    start();
    const auto before = Clock::now();
    complete();
    // Only the page's completion goes into pageMs; start and poll count toward `whole` alone.
    pageMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    poll();
  });
  std::sort(pageMs.begin(), pageMs.end());
  print("whole sign-in (start, page, poll)", whole, floor);
  std::printf("%-40s %8s      p50 %7.2f ms   (the password's slow hash)\n", "  of which the page's completion", "",
              pageMs[pageMs.size() / 2]);
  cloud.stop();
  return 0;
}
