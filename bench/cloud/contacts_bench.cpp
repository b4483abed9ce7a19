// The contact directory through the core's meeting request against
// halvio-cloud on loopback: "contacts" of an account with 1,000 contacts in
// 20 groups of 50, next to the floor of the same account's "profile" on the
// same server. The contacts' accounts are written straight into the stopped
// server's database: made one by one they would spend minutes on password
// hashes that the figure does not need.
#include <cstdio>
#include <string>
#include <vector>

#include "base/utilities.h"
#include "cloud/account_requests.h"
#include "cloud/database.h"
#include "cloud/google_users.h"
#include "support/call_latency.h"
#include "support/cloud_server.h"
#include "support/program_arguments.h"

namespace {

constexpr int contacts = 1000;
constexpr int groups = 20;
constexpr int calls = 200;

using hv::bench::CallFigures;
using hv::bench::measureCalls;

void print(const char* name, const CallFigures& f, const CallFigures& floor) {
  std::printf("%-40s %8.0f /s   p50 %7.2f ms   p99 %7.2f ms   p50 %.2fx floor\n", name, f.perSecond, f.p50Ms, f.p99Ms,
              f.p50Ms / floor.p50Ms);
  std::fflush(stdout);
}

// Runs `sql` once per row of texts, bound as ?1, ?2, ...
template <class Rows>
void insertRows(halvio_cloud::Database& database, const char* sql, const Rows& rows) {
  for (const auto& row : rows) {
    auto statement = database.prepare(sql);
    for (std::size_t i = 0; i < row.size(); ++i) statement.bind(static_cast<int>(i + 1), row[i]);
    statement.run();
  }
}

}  // namespace

int main(int argc, char** argv) {
  hv::test::checkArguments(argc, argv,
                           "usage: contacts_bench\nTimes the contact directory (1,000 contacts in 20 groups) through "
                           "the core against halvio-cloud on 127.0.0.1, next to the account's profile.",
                           0, 0);
  hv::test::flushEveryLine();
  hv::test::isolateUserFolders();
  auto& cloud = hv::test::CloudServer::shared();
  const hv::test::GoogleUser owner = hv::test::newGoogleUser(cloud, "Bench Rehber");
  // One call makes the server create its directory tables.
  hv::test::signInAs(&owner);
  hv::accountCommand({{"action", "meeting"}, {"request", {{"action", "contacts"}}}});
  cloud.stop();
  {
    halvio_cloud::Database database(cloud.dataFolder() / "state.sqlite");
    std::vector<std::vector<std::string>> users, contactRows, groupRows, members;
    for (int i = 0; i < contacts; ++i) {
      const std::string uid = hv::randomHex(14);
      const std::string n = std::to_string(i);
      users.push_back({uid, "kisi" + n + "@bench.example.com", "Kişi Numara " + n});
      contactRows.push_back({owner.uid, uid, std::to_string(i + 1)});
      members.push_back({owner.uid, "group" + std::to_string(i % groups), uid, std::to_string(i / groups + 1)});
    }
    for (int g = 0; g < groups; ++g)
      groupRows.push_back({owner.uid, "group" + std::to_string(g), "Grup " + std::to_string(g), std::to_string(g + 1)});
    database.transaction([&] {
      insertRows(database,
                 "INSERT INTO users(uid, email, name, photo_url, password_hash, blocked, created)"
                 " VALUES(?1, ?2, ?3, '', 'none', 0, 0)",
                 users);
      insertRows(database, "INSERT INTO contacts(owner, contact, position) VALUES(?1, ?2, ?3)", contactRows);
      insertRows(database, "INSERT INTO contact_groups(owner, id, name, position) VALUES(?1, ?2, ?3, ?4)", groupRows);
      insertRows(database,
                 "INSERT INTO contact_group_members(owner, group_id, contact, position) VALUES(?1, ?2, ?3, ?4)",
                 members);
    });
  }
  cloud.start();
  std::printf("halvio-cloud on %s\n", cloud.baseUrl().c_str());

  hv::test::signInAs(&owner);
  const auto directory = hv::accountCommand({{"action", "meeting"}, {"request", {{"action", "contacts"}}}});
  if (directory["contacts"].size() != contacts || directory["groups"].size() != groups) {
    std::fprintf(stderr, "the directory is not the one written\n");
    return 1;
  }
  std::printf("directory reply: %zu bytes of JSON\n", directory.dump().size());
  const auto floor = measureCalls(calls, [&](int) { hv::accountCommand({{"action", "profile"}}); });
  print("floor: profile", floor, floor);
  print("contacts (1,000 in 20 groups)",
        measureCalls(calls,
                     [&](int) {
                       hv::accountCommand({{"action", "meeting"}, {"request", {{"action", "contacts"}}}});
                     }),
        floor);
  // The client's own share: reading a reply of that size.
  const std::string text = nlohmann::json{{"result", directory}}.dump();
  std::size_t parsed = 0;
  print("  of which: parsing the reply",
        measureCalls(calls, [&](int) { parsed += nlohmann::json::parse(text).size(); }), floor);
  if (parsed == 0) return 1;
  cloud.stop();
  return 0;
}
