// The contact directory through the core's meeting request against
// halvio-cloud on loopback: "contacts" of an account with 1,000 contacts in
// 20 groups of 50, next to the floor of the same account's "profile" on the
// same server. The contacts' accounts are written straight into the stopped
// server's database: made one by one they would spend minutes on password
// hashes that the figure does not need.
#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "base/utilities.h"
#include "cloud/account_requests.h"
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

class Sql {
 public:
  explicit Sql(const std::string& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open " + file);
  }
  ~Sql() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string text = message ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error("sqlite: " + text);
    }
  }
  // Runs `sql` once per row of texts, bound as ?1, ?2, ...
  template <class Rows>
  void insert(const char* sql, const Rows& rows) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    for (const auto& row : rows) {
      for (std::size_t i = 0; i < row.size(); ++i)
        sqlite3_bind_text(statement, static_cast<int>(i + 1), row[i].c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(statement) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
      sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
  }

 private:
  sqlite3* db_ = nullptr;
};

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
    Sql sql((cloud.dataFolder() / "state.sqlite").string());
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
    sql.exec("BEGIN");
    sql.insert(
        "INSERT INTO users(uid, email, name, photo_url, password_hash, blocked, created)"
        " VALUES(?1, ?2, ?3, '', 'none', 0, 0)",
        users);
    sql.insert("INSERT INTO contacts(owner, contact, position) VALUES(?1, ?2, ?3)", contactRows);
    sql.insert("INSERT INTO contact_groups(owner, id, name, position) VALUES(?1, ?2, ?3, ?4)", groupRows);
    sql.insert("INSERT INTO contact_group_members(owner, group_id, contact, position) VALUES(?1, ?2, ?3, ?4)", members);
    sql.exec("COMMIT");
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
