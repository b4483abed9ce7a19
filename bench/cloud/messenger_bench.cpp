// The messenger's poll through the core's client against halvio-cloud on
// loopback, next to the same server's "profile" (a signed call with a small
// reply) in the same run: a conversation of 1,000 texts, one whose newest
// message is a 128 KiB file, and a text send (one committed transaction).
#include <cstdio>
#include <string>

#include "base/utilities.h"
#include "cloud/account_store.h"
#include "cloud/google_users.h"
#include "support/call_latency.h"
#include "support/cloud_server.h"
#include "support/program_arguments.h"

namespace {

using hv::bench::CallFigures;
using hv::bench::measureCalls;
using nlohmann::json;

constexpr int calls = 200;

void print(const char* name, const CallFigures& f, const CallFigures& floor, std::size_t replyBytes) {
  std::printf("%-36s %8.0f /s   p50 %7.2f ms   p99 %7.2f ms   p50 %.2fx profile   reply %zu bytes\n", name,
              f.perSecond, f.p50Ms, f.p99Ms, f.p50Ms / floor.p50Ms, replyBytes);
  std::fflush(stdout);
}

json meeting(const json& data) { return hv::callFunction("halvioMeeting", data, true); }

}  // namespace

int main(int argc, char** argv) {
  hv::test::checkArguments(argc, argv,
                           "usage: messenger_bench\nTimes messenger polls and sends through the core's client against "
                           "halvio-cloud on 127.0.0.1, next to the account's profile call.",
                           0, 0);
  hv::test::flushEveryLine();
  hv::test::isolateUserFolders();
  auto& cloud = hv::test::CloudServer::shared();
  const auto a = hv::test::newGoogleUser(cloud, "Bench A");
  const auto b = hv::test::newGoogleUser(cloud, "Bench B");
  cloud.control("POST", "/control/contact", {{"owner", a.uid}, {"contact", b.uid}});
  cloud.control("POST", "/control/contact", {{"owner", b.uid}, {"contact", a.uid}});
  hv::test::signInAs(&a);
  const std::string texts = meeting({{"action", "messengerOpen"}, {"person", b.uid}}).at("conversation");
  for (int i = 0; i < 1000; ++i) {
    if (i % 60 == 59) cloud.control("POST", "/control/clock", {{"advanceSeconds", 61}});
    meeting({{"action", "messengerSend"},
             {"conversation", texts},
             {"kind", "text"},
             {"value", "Toplantı notları " + std::to_string(i) + ": yarın saat onda, ikinci kattaki odada."},
             {"name", ""}});
  }
  cloud.control("POST", "/control/clock", {{"advanceSeconds", 61}});
  hv::test::signInAs(&b);
  const std::string files = meeting({{"action", "messengerOpen"}, {"person", a.uid}}).at("conversation");
  if (files != texts) {
    std::fprintf(stderr, "one conversation per pair expected\n");
    return 1;
  }
  std::printf("halvio-cloud on %s\n", cloud.baseUrl().c_str());

  const auto profileReply = hv::callAccount({{"action", "profile"}}).dump().size();
  const auto floor = measureCalls(calls, [&](int) { hv::callAccount({{"action", "profile"}}); });
  print("profile", floor, floor, profileReply);

  const json poll = {{"action", "messengerPoll"}, {"conversation", texts}};
  const auto listed = meeting(poll).at("messages");
  if (listed.size() != 1000) {
    std::fprintf(stderr, "expected 1000 messages, got %zu\n", listed.size());
    return 1;
  }
  const auto polled = measureCalls(calls, [&](int) { meeting(poll); });
  print("messengerPoll, 1,000 texts", polled, floor, listed.dump().size());
  // The same reply text canned by the test control: transport and the
  // client's parsing of it, without any of the back end's work.
  cloud.addFault({{"prefix", "/functions/halvioMeeting"},
                  {"count", calls},
                  {"body", json{{"result", {{"messages", listed}}}}.dump()}});
  const auto canned = measureCalls(calls, [&](int) { meeting(poll); });
  print("  the same reply canned (floor)", canned, floor, listed.dump().size());
  std::printf("%-36s p50 %.2fx the canned reply\n", "  messengerPoll, 1,000 texts", polled.p50Ms / canned.p50Ms);

  // The newest message a 128 KiB file: the poll's Base64 is made from the BLOB each time.
  hv::Bytes file(131072);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 131 + 7);
  meeting({{"action", "messengerSend"},
           {"conversation", texts},
           {"kind", "file"},
           {"value", hv::base64Encode(file)},
           {"name", "rapor.bin"}});
  print("messengerPoll, 128 KiB file newest", measureCalls(calls, [&](int) { meeting(poll); }), floor,
        meeting(poll).at("messages").dump().size());

  cloud.control("POST", "/control/clock", {{"advanceSeconds", 61}});
  const json send = {{"action", "messengerSend"}, {"conversation", texts}, {"kind", "text"}, {"value", "tamam"},
                     {"name", ""}};
  print("messengerSend, text (55 in a minute)", measureCalls(55, [&](int) { meeting(send); }), floor, 0);
  cloud.stop();
  return 0;
}
