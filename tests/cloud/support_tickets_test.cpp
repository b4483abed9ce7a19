// The account service's support tickets against the real back end: what a
// ticket holds and who sees it, the limits on what may be sent, the size of
// the profile reply, and the administrator's commands.
#include <gmock/gmock.h>
#include <sys/wait.h>

#include <sqlite3.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>

#include "cloud_test.h"
#include "google_users.h"
#include "support/child_process.h"

using hv::test::GoogleUser;
using hv::test::signInAs;

namespace {

constexpr char kRequired[] = "Konu ve talep alanları gereklidir.";
constexpr char kSubjectLong[] = "Konu en fazla 120 karakter olabilir.";
constexpr char kMessageLong[] = "Talep en fazla 4000 karakter olabilir.";
constexpr char kDaily[] = "Son 24 saatte en fazla 10 destek talebi gönderilebilir. Lütfen daha sonra yeniden deneyin.";
// Two UTF-16 units, four UTF-8 bytes.
const std::string kEmoji = "\xF0\x9F\x98\x80";

auto& failureOf = hv::test::accountFailure;
auto& call = hv::test::accountReply;

nlohmann::json ticketsOf(const GoogleUser& user) { return call(user, {{"action", "profile"}}).at("support"); }

std::string send(const GoogleUser& user, const std::string& subject, const std::string& message) {
  return call(user, {{"action", "support"}, {"subject", subject}, {"message", message}}).at("id").get<std::string>();
}

std::string repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Exit code of `halvio-cloud <arguments>` on the test's data folder.
int admin(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin() + 2, {"--data", hv::test::CloudServer::shared().dataFolder().string()});
  hv::test::ChildProcess command("halvio-cloud", arguments);
  const int status = command.wait();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Exit code and standard error of `halvio-cloud <arguments>` on the test's
// data folder.
std::pair<int, std::string> adminWithError(std::vector<std::string> arguments) {
  const auto errors = hv::test::CloudServer::shared().dataFolder().parent_path() /
                      ("ticket-errors-" + std::to_string(::getpid()) + ".txt");
  arguments.insert(arguments.begin() + 2, {"--data", hv::test::CloudServer::shared().dataFolder().string()});
  const pid_t pid = hv::test::spawnProgram(hv::test::binaryPath("halvio-cloud"), arguments, {"PATH=/usr/bin:/bin"},
                                           "/dev/null", errors.string());
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ifstream file(errors);
  std::string text((std::istreambuf_iterator<char>(file)), {});
  std::filesystem::remove(errors);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// Renames tickets in the back end's database, beside the running back end.
void renameTicket(const std::string& from, const std::string& to) {
  sqlite3* db = nullptr;
  const auto path = hv::test::CloudServer::shared().dataFolder() / "state.sqlite";
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 30000);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE support_tickets SET id = ?2 WHERE id = ?1", -1, &statement, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(statement, 1, from.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, 2, to.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

class SupportTicketsTest : public CloudTest {
 protected:
  // Each test its own accounts: the daily limit counts per account.
  void SetUp() override {
    CloudTest::SetUp();
    user_ = hv::test::newGoogleUser(cloud(), "Selin Destek");
    other_ = hv::test::newGoogleUser(cloud(), "Onur Başka");
  }
  // Moves the back end's clock and puts it back at the end of the test.
  void advanceClock(long long seconds) {
    cloud().control("POST", "/control/clock", {{"advanceSeconds", seconds}});
    advanced_ += seconds;
  }
  void TearDown() override {
    if (advanced_ != 0) cloud().control("POST", "/control/clock", {{"advanceSeconds", -advanced_}});
  }

  GoogleUser user_;
  GoogleUser other_;
  long long advanced_ = 0;
};

TEST_F(SupportTicketsTest, ATicketIsStoredAsSentAndOnlyItsOwnerSeesIt) {
  // Blanks at both ends, CR LF, a tab, a control character, Turkish letters
  // and a character outside the BMP: all kept byte for byte.
  const std::string subject = "  Bağlantı kopuyor " + kEmoji + "\t ";
  const std::string message = "\r\nİlk satır\r\n\x01ikinci satır  \n";
  const long long before = std::time(nullptr);
  const std::string id = send(user_, subject, message);
  EXPECT_TRUE(std::regex_match(id, std::regex("[A-Za-z0-9]{20}"))) << id;

  const auto tickets = ticketsOf(user_);
  ASSERT_EQ(tickets.size(), 1u);
  const auto& ticket = tickets[0];
  EXPECT_EQ(ticket["id"], id);
  EXPECT_EQ(ticket["subject"], subject);
  EXPECT_EQ(ticket["message"], message);
  EXPECT_EQ(ticket["reply"], "");
  EXPECT_EQ(ticket["state"], "open");
  ASSERT_TRUE(ticket["updatedAt"]["_seconds"].is_number_integer()) << ticket.dump();
  EXPECT_GE(ticket["updatedAt"]["_seconds"].get<long long>(), before);
  EXPECT_LE(ticket["updatedAt"]["_seconds"].get<long long>(), std::time(nullptr));

  EXPECT_EQ(ticketsOf(other_), nlohmann::json::array());
  // The second ticket comes first; ids differ.
  const std::string second = send(user_, "İkinci", "talep");
  const auto both = ticketsOf(user_);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0]["id"], second);
  EXPECT_EQ(both[1]["id"], id);
  EXPECT_NE(second, id);
}

TEST_F(SupportTicketsTest, SubjectAndMessageMustBeNonEmptyTextsWithinTheirLengths) {
  struct Case {
    const char* name;
    nlohmann::json data;
    const char* failure;  // "" = accepted
  };
  const std::string subject119 = repeat("a", 118) + kEmoji;  // 120 units
  const Case cases[] = {
      {"no subject", {{"message", "m"}}, kRequired},
      {"no message", {{"subject", "s"}}, kRequired},
      {"empty subject", {{"subject", ""}, {"message", "m"}}, kRequired},
      {"empty message", {{"subject", "s"}, {"message", ""}}, kRequired},
      {"subject a number", {{"subject", 5}, {"message", "m"}}, kRequired},
      {"message an object", {{"subject", "s"}, {"message", {{"a", 1}}}}, kRequired},
      {"blank subject is text", {{"subject", "   "}, {"message", "m"}}, ""},
      {"subject of 120 units with a pair", {{"subject", subject119}, {"message", "m"}}, ""},
      {"subject of 121 units", {{"subject", repeat("a", 119) + kEmoji}, {"message", "m"}}, kSubjectLong},
      {"subject of 121 letters", {{"subject", repeat("ş", 121)}, {"message", "m"}}, kSubjectLong},
      {"message of 4000 units", {{"subject", "s"}, {"message", repeat("ğ", 4000)}}, ""},
      {"message of 4001 units", {{"subject", "s"}, {"message", repeat("a", 3999) + kEmoji}}, kMessageLong},
  };
  int accepted = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = c.data;
    data["action"] = "support";
    EXPECT_EQ(failureOf(user_, data), c.failure);
    accepted += std::string(c.failure).empty();
  }
  EXPECT_EQ(ticketsOf(user_).size(), static_cast<std::size_t>(accepted));
}

TEST_F(SupportTicketsTest, TenTicketsADayAlsoFromABlockedAccount) {
  hv::test::setBlocked(cloud(), user_, true);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(failureOf(user_, {{"action", "support"}, {"subject", "s"}, {"message", "m"}}), "");
  EXPECT_EQ(failureOf(user_, {{"action", "support"}, {"subject", "s"}, {"message", "m"}}), kDaily);
  // The limit is per account.
  EXPECT_EQ(failureOf(other_, {{"action", "support"}, {"subject", "s"}, {"message", "m"}}), "");
  // Half a day on, still ten within the last 24 hours; a day and a second
  // after they were sent, none (the real clock moves on meanwhile, so the
  // steps leave it room).
  advanceClock(12 * 60 * 60);
  EXPECT_EQ(failureOf(user_, {{"action", "support"}, {"subject", "s"}, {"message", "m"}}), kDaily);
  advanceClock(12 * 60 * 60 + 1);
  EXPECT_EQ(failureOf(user_, {{"action", "support"}, {"subject", "s"}, {"message", "m"}}), "");
  EXPECT_EQ(ticketsOf(user_).size(), 11u);
  EXPECT_EQ(call(user_, {{"action", "profile"}})["profile"]["blocked"], true);
}

TEST_F(SupportTicketsTest, TheProfileReplyStopsBeforeTwoHundredThousandBytes) {
  // A control character takes six bytes in JSON ("\u0001"): nine such
  // tickets come to about 220,000 bytes.
  const std::string message = repeat("\x01", 4000);
  std::vector<std::string> ids;
  for (int i = 0; i < 9; ++i) ids.push_back(send(user_, "Talep " + std::to_string(i), message));
  signInAs(&user_);
  const auto reply = hv::test::rawRequest(
      "POST", "https://" + cloud().config()["hosts"]["functions"].get<std::string>() + "/halvioAccount",
      nlohmann::json{{"data", {{"action", "profile"}}}}.dump(), cloud().caFile(), user_.token);
  ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 200);
  EXPECT_LE(reply.body.size(), 200'000u);
  EXPECT_GT(reply.body.size(), 190'000u);
  const auto tickets = nlohmann::json::parse(reply.body)["result"]["support"];
  ASSERT_EQ(tickets.size(), 8u);
  // The newest eight; the oldest is the one left out.
  for (std::size_t i = 0; i < tickets.size(); ++i) EXPECT_EQ(tickets[i]["id"], ids[8 - i]);
}

TEST_F(SupportTicketsTest, TheAdministratorAnswersAndClosesTickets) {
  const std::string first = send(user_, "Birinci", "m1");
  const std::string second = send(user_, "İkinci", "m2");
  const long long opened = ticketsOf(user_)[0]["updatedAt"]["_seconds"].get<long long>();

  const std::string answer = "Merhaba,\nsorun giderildi " + kEmoji;
  EXPECT_EQ(admin({"ticket", "reply", first, answer}), 0);
  auto tickets = ticketsOf(user_);
  ASSERT_EQ(tickets.size(), 2u);
  // The answered ticket changed last: it comes first.
  EXPECT_EQ(tickets[0]["id"], first);
  EXPECT_EQ(tickets[0]["reply"], answer);
  EXPECT_EQ(tickets[0]["state"], "answered");
  EXPECT_GE(tickets[0]["updatedAt"]["_seconds"].get<long long>(), opened);

  // Closing without a text keeps the reply; with one it replaces it.
  EXPECT_EQ(admin({"ticket", "close", first}), 0);
  EXPECT_EQ(admin({"ticket", "close", second, "Kapatıldı"}), 0);
  tickets = ticketsOf(user_);
  EXPECT_EQ(tickets[0]["id"], second);
  EXPECT_EQ(tickets[0]["state"], "closed");
  EXPECT_EQ(tickets[0]["reply"], "Kapatıldı");
  EXPECT_EQ(tickets[1]["state"], "closed");
  EXPECT_EQ(tickets[1]["reply"], answer);

  EXPECT_EQ(admin({"ticket", "reply", "bilinmeyenBilinmeyen", "x"}), 1);
  for (const auto& wrong : std::vector<std::vector<std::string>>{
           {"ticket", "reply", first}, {"ticket", "open", first}, {"ticket", "close", first, "a", "b"},
           {"account", "lock", user_.email}, {"ticket", "reply", first, "\xC3"}})
    EXPECT_EQ(admin(wrong), 2) << wrong[1];
}

TEST_F(SupportTicketsTest, TheAdministratorUsesTheNumberTheSupportPageShows) {
  const std::string id = send(user_, "Numara", "Gösterilen numara");
  ASSERT_EQ(id.size(), 20u);
  // The page shows "#" and the first twelve characters.
  const std::string shown = id.substr(0, 12);
  EXPECT_EQ(admin({"ticket", "reply", "#" + shown, "Yanıt"}), 0);
  EXPECT_EQ(ticketsOf(user_)[0]["reply"], "Yanıt");
  EXPECT_EQ(admin({"ticket", "close", shown}), 0);
  EXPECT_EQ(ticketsOf(user_)[0]["state"], "closed");
  for (const auto& wrong : {std::string("#"), shown + "!", "x" + shown})
    EXPECT_EQ(admin({"ticket", "close", wrong}), 1) << wrong;

  // Two tickets that begin alike: the shared beginning names neither.
  const std::string a = send(user_, "Bir", "Birinci"), b = send(user_, "İki", "İkinci");
  const std::string sameA = "Ortak" + a.substr(5), sameB = "Ortak" + b.substr(5);
  renameTicket(a, sameA);
  renameTicket(b, sameB);
  const auto [code, errors] = adminWithError({"ticket", "reply", "#Ortak", "Hangisi?"});
  EXPECT_EQ(code, 1);
  EXPECT_THAT(errors, testing::HasSubstr("#" + sameA));
  EXPECT_THAT(errors, testing::HasSubstr("#" + sameB));
  for (const auto& ticket : ticketsOf(user_))
    if (ticket["id"] == sameA || ticket["id"] == sameB) { EXPECT_EQ(ticket["reply"], "") << ticket.dump(); }
  // The whole id still names only itself, and a longer beginning one ticket.
  EXPECT_EQ(admin({"ticket", "reply", sameA, "Bu"}), 0);
  EXPECT_EQ(admin({"ticket", "reply", "#" + sameB.substr(0, 12), "Şu"}), 0);
}

TEST_F(SupportTicketsTest, TheAccountCommandBlocksAndUnblocks) {
  EXPECT_EQ(admin({"account", "block", user_.email}), 0);
  EXPECT_EQ(call(user_, {{"action", "profile"}})["profile"]["blocked"], true);
  EXPECT_EQ(admin({"account", "unblock", user_.email}), 0);
  EXPECT_EQ(call(user_, {{"action", "profile"}})["profile"]["blocked"], false);
  EXPECT_EQ(admin({"account", "block", "yok@example.com"}), 1);
}

}  // namespace
