// Document round trips per second through the real client (hv::FirebaseClient
// over hv::httpsJson) against halvio-cloud on loopback, next to the floor of
// the same GET over one kept-alive libcurl connection: each client call opens
// its own HTTPS connection, so the difference is the cost of that choice.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/program_arguments.h"
#include "cloud/firebase_client.h"
#include "support/call_latency.h"
#include "support/cloud_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int calls = 400;
constexpr int threads = 3;

using hv::bench::CallFigures;
using hv::bench::measureCalls;

void print(const char* name, const CallFigures& f) {
  std::printf("%-44s %8.0f /s   p50 %6.2f ms   p99 %6.2f ms\n", name, f.perSecond, f.p50Ms, f.p99Ms);
}

// Adding 100000000 keeps the id at nine digits for small n: devicePath(1) gives
// "devices/100000001" and devicePath(1399) gives "devices/100001399".
std::string devicePath(int n) { return "devices/" + std::to_string(100000000 + n); }

// As the libcurl write callback, returning size * count tells libcurl every byte was taken, so the
// reply body is dropped and the transfer goes on.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

int main(int argc, char** argv) {
  hv::test::checkArguments(argc, argv, "usage: document_bench\nTimes document reads and writes through the core's client against halvio-cloud on 127.0.0.1.", 0, 0);
  hv::test::flushEveryLine();
  hv::test::isolateUserFolders();
  auto& cloud = hv::test::CloudServer::shared();

  hv::FirebaseClient client;
  client.ensureSignedIn();
  const std::string path = devicePath(1);
  // The document must exist before the timed calls below, since the getDocument and masked PATCH
  // loops all target this path.
  client.createDocument(path, {{"ownerUid", hv::stringValue(client.uid)},
                               {"name", hv::stringValue("bench")},
                               {"online", {{"booleanValue", true}}},
                               {"expiresAt", hv::timestampValue(45)}});
  const nlohmann::json presence = {{"online", {{"booleanValue", true}}}, {"expiresAt", hv::timestampValue(45)}};
  // The update mask limits each masked PATCH to online and expiresAt, so ownerUid and name stay as
  // createDocument wrote them.
  constexpr char presenceMask[] = "?updateMask.fieldPaths=online&updateMask.fieldPaths=expiresAt";
  const std::string masked = path + presenceMask;

  std::printf("halvio-cloud on %s, %d calls each\n", cloud.baseUrl().c_str(), calls);
  print("client getDocument", measureCalls(calls, [&](int) { client.getDocument(path); }));
  print("client masked PATCH (online, expiresAt)", measureCalls(calls, [&](int) { client.document("PATCH", masked, presence); }));
  // Each call PATCHes a path not yet written: i from 0 to 399 gives devicePath(1000) through
  // devicePath(1399), so every call makes a whole document.
  print("client full PATCH (new document each)", measureCalls(calls, [&](int i) {
          client.document("PATCH", devicePath(1000 + i),
                          {{"ownerUid", hv::stringValue(client.uid)}, {"online", {{"booleanValue", true}}}});
        }));

  // Several threads, one client each, as presence, signalling and commands do.
  for (const bool write : {false, true}) {
    // One client per thread, so no client object is shared across threads.
    std::vector<hv::FirebaseClient> clients(threads);
    std::vector<std::string> own;
    for (auto& c : clients) {
      c.ensureSignedIn();
      // Offsets 10 and 20 keep the two rounds' documents apart: reads use ids ending 10 to 12,
      // writes 20 to 22.
      own.push_back(devicePath((write ? 20 : 10) + static_cast<int>(own.size())));
      c.createDocument(own.back(), {{"ownerUid", hv::stringValue(c.uid)}});
    }
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < clients.size(); ++t)
      workers.emplace_back([&, t] {
        const std::string ownMasked = own[t] + presenceMask;
        for (int i = 0; i < calls; ++i) {
          if (write) clients[t].document("PATCH", ownMasked, presence);
          else clients[t].getDocument(own[t]);
        }
      });
    for (auto& w : workers) w.join();
    // The time runs from before the first thread starts to the last join, so three threads of 400
    // calls in 2 s would print 600 /s.
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%-44s %8.0f /s\n", write ? "3 threads masked PATCH (aggregate)" : "3 threads getDocument (aggregate)",
                threads * calls / total);
  }

  // Floor: the same GET on one kept-alive connection.
  CURL* curl = curl_easy_init();
  // The signed-in client's ID token authorises the floor GET just as it does the client's own
  // requests.
  curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + client.idToken).c_str());
  const std::string url = hv::documentUrl(path);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, cloud.caFile().c_str());
  // An empty proxy string makes libcurl skip any proxy, including one named in the environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
  // The same easy handle is reused for every call, so libcurl keeps its connection open between
  // performs.
  print("floor: GET on one kept-alive connection", measureCalls(calls, [&](int) { curl_easy_perform(curl); }));
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  cloud.stop();
  return 0;
}
