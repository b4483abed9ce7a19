// The account service's device and session-ticket actions against the real
// back end: who may bind a device, reserve, cancel, authorise and commit a
// ticket, and what a ticket is good for.
#include <gmock/gmock.h>

#include <regex>

#include "cloud/account_store.h"
#include "cloud/device_identity.h"
#include "cloud/firebase_client.h"
#include "cloud_test.h"
#include "google_users.h"
#include "support/child_process.h"

using hv::test::GoogleUser;
using hv::test::signInAs;

namespace {

// Exact texts returned by the account service; failureOf results are compared to them as whole
// strings.
constexpr char kBlocked[] = "Hesabınız yönetici tarafından engellendi.";
constexpr char kTicketRefused[] = "Oturum bileti geçersiz veya süresi dolmuş.";
constexpr char kNotBound[] = "Bu cihaz bu hesaba kayıtlı değil.";
constexpr char kProofRefused[] = "Cihaz kanıtı geçersiz.";

// The text an account call fails with, or "" when it succeeds.
auto& failureOf = hv::test::accountFailure;
// The reply-returning counterpart of failureOf, used where success is expected and the reply body
// is checked.
auto& call = hv::test::accountReply;

// A computer: its anonymous account and its directory entry.
struct Computer {
  hv::FirebaseClient client;
  std::string id;
};

// Signs in anonymously and creates devices/<id> owned by that uid. The entry together with the
// client's idToken is the proof registerDevice accepts, as the registration test shows.
std::unique_ptr<Computer> newComputer() {
  auto computer = std::make_unique<Computer>();
  computer->id = hv::newDeviceId();
  computer->client.ensureSignedIn();
  computer->client.createDocument("devices/" + computer->id,
                                  {{"ownerUid", hv::stringValue(computer->client.uid)}, {"name", hv::stringValue("PC")}});
  return computer;
}

class DeviceTicketsTest : public CloudTest {
 protected:
  static void SetUpTestSuite() {
    CloudTest::SetUpTestSuite();
    // The three users are made once for the whole suite and shared by every test in it.
    host_ = new GoogleUser(hv::test::newGoogleUser(cloud(), "Hakan Ev"));
    viewer_ = new GoogleUser(hv::test::newGoogleUser(cloud(), "Vera Göz"));
    other_ = new GoogleUser(hv::test::newGoogleUser(cloud(), "Oğuz Başka"));
  }
  void SetUp() override {
    CloudTest::SetUp();
    // Each test gets a fresh computer bound to host, with that computer's own token as proof; an
    // empty failure means the call succeeded.
    computer_ = newComputer();
    ASSERT_EQ(failureOf(host(), {{"action", "registerDevice"},
                                 {"deviceId", computer_->id},
                                 {"deviceProof", computer_->client.idToken}}),
              "");
  }
  static const GoogleUser& host() { return *host_; }
  static const GoogleUser& viewer() { return *viewer_; }
  static const GoogleUser& other() { return *other_; }
  std::string reserve(const GoogleUser& who, const std::string& device) {
    // at() throws if the reply has no ticket, so a refused reservation ends the test instead of
    // yielding a value.
    return call(who, {{"action", "reserve"}, {"deviceId", device}}).at("ticket").get<std::string>();
  }
  // Builds the request body shared by authorizeSession and commit; only the action differs.
  nlohmann::json ticketCall(const char* action, const std::string& ticket, const std::string& device) {
    return {{"action", action}, {"ticket", ticket}, {"deviceId", device}};
  }
  static void setBlocked(const GoogleUser& user, bool blocked) { hv::test::setBlocked(cloud(), user, blocked); }

  std::unique_ptr<Computer> computer_;
  static inline GoogleUser* host_ = nullptr;
  static inline GoogleUser* viewer_ = nullptr;
  static inline GoogleUser* other_ = nullptr;
};

TEST_F(DeviceTicketsTest, ATicketNamesItsViewerToTheBoundAccountAndTheCommitUsesItUp) {
  const std::string ticket = reserve(viewer(), computer_->id);
  // A ticket is 64 uppercase hexadecimal characters.
  EXPECT_TRUE(std::regex_match(ticket, std::regex("[0-9A-F]{64}"))) << ticket;
  const auto named = call(host(), ticketCall("authorizeSession", ticket, computer_->id));
  EXPECT_EQ(named, (nlohmann::json{{"name", "Vera Göz"}, {"email", viewer().email}}));
  // Only the commit uses the ticket up, so both calls after it are refused with the ticket error.
  EXPECT_EQ(call(host(), ticketCall("commit", ticket, computer_->id)), (nlohmann::json{{"ok", true}}));
  // Single use: neither a second session nor a second commit.
  EXPECT_EQ(failureOf(host(), ticketCall("authorizeSession", ticket, computer_->id)), kTicketRefused);
  EXPECT_EQ(failureOf(host(), ticketCall("commit", ticket, computer_->id)), kTicketRefused);
}

TEST_F(DeviceTicketsTest, OnlyAMatchingLiveTicketOfTheBoundAccountIsAuthorised) {
  const auto second = newComputer();
  // The second computer is bound to other, so the cases below can mix devices and accounts.
  ASSERT_EQ(failureOf(other(), {{"action", "registerDevice"},
                                {"deviceId", second->id},
                                {"deviceProof", second->client.idToken}}),
            "");
  const std::string forSecond = reserve(viewer(), second->id);
  const std::string mine = reserve(viewer(), computer_->id);

  struct Case {
    const char* name;
    const GoogleUser* caller;
    std::string ticket;
    std::string device;
    const char* failure;
  };
  const Case cases[] = {
      {"ticket reserved for another device", &host(), forSecond, computer_->id, kTicketRefused},
      {"device bound to another account", &host(), forSecond, second->id, kNotBound},
      {"host account the device is not bound to", &other(), mine, computer_->id, kNotBound},
      {"unknown ticket", &host(), std::string(64, 'a'), computer_->id, kTicketRefused},
      {"empty ticket", &host(), "", computer_->id, kTicketRefused},
      {"identifier not nine digits", &host(), mine, "12345", "9 haneli cihaz kimliği girin."},
  };
  // Each case is checked for both actions with the same failure text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf(*c.caller, ticketCall("authorizeSession", c.ticket, c.device)), c.failure);
    EXPECT_EQ(failureOf(*c.caller, ticketCall("commit", c.ticket, c.device)), c.failure);
  }
  // None of the refusals used a ticket up.
  EXPECT_EQ(failureOf(host(), ticketCall("authorizeSession", mine, computer_->id)), "");
  EXPECT_EQ(failureOf(other(), ticketCall("authorizeSession", forSecond, second->id)), "");
}

TEST_F(DeviceTicketsTest, ATicketLivesThreeHundredSeconds) {
  // Stopped, so that only the moves below count: a second of the wall clock
  // passing on a loaded machine would otherwise end the ticket early.
  cloud().control("POST", "/control/clock", {{"frozen", true}});
  const std::string ticket = reserve(viewer(), computer_->id);
  cloud().control("POST", "/control/clock", {{"advanceSeconds", 299}});
  // 299 seconds after reserving, the ticket still works; after 301 it is refused for both actions.
  EXPECT_EQ(failureOf(host(), ticketCall("authorizeSession", ticket, computer_->id)), "");
  cloud().control("POST", "/control/clock", {{"advanceSeconds", 2}});
  EXPECT_EQ(failureOf(host(), ticketCall("authorizeSession", ticket, computer_->id)), kTicketRefused);
  EXPECT_EQ(failureOf(host(), ticketCall("commit", ticket, computer_->id)), kTicketRefused);
  cloud().control("POST", "/control/clock", {{"frozen", false}});
  // Moves the clock back by the 299 + 2 seconds advanced, so later tests see the time as it was.
  cloud().control("POST", "/control/clock", {{"advanceSeconds", -301}});
}

TEST_F(DeviceTicketsTest, OnlyTheViewerWhoReservedATicketCancelsIt) {
  const std::string ticket = reserve(viewer(), computer_->id);
  // A refused cancel does not remove the ticket, and authorizeSession does not use it up, as the
  // live count of 1 shows.
  EXPECT_EQ(failureOf(other(), {{"action", "cancel"}, {"ticket", ticket}}), kTicketRefused);
  EXPECT_EQ(failureOf(host(), ticketCall("authorizeSession", ticket, computer_->id)), "");
  EXPECT_EQ(call(viewer(), {{"action", "testLiveTickets"}})["count"], 1);
  EXPECT_EQ(call(viewer(), {{"action", "cancel"}, {"ticket", ticket}}), (nlohmann::json{{"ok", true}}));
  EXPECT_EQ(call(viewer(), {{"action", "testLiveTickets"}})["count"], 0);
  EXPECT_EQ(failureOf(host(), ticketCall("authorizeSession", ticket, computer_->id)), kTicketRefused);
  EXPECT_EQ(failureOf(viewer(), {{"action", "cancel"}, {"ticket", ticket}}), kTicketRefused);
}

TEST_F(DeviceTicketsTest, RegistrationNeedsALiveTokenOfTheEntrysOwnerAndMovesTheBinding) {
  const auto stranger = newComputer();
  const auto without = std::make_unique<Computer>();
  // Signed in, but with no directory entry, so its token proves no identifier.
  without->client.ensureSignedIn();
  const std::string unclaimed = hv::newDeviceId();
  struct Case {
    const char* name;
    std::string device;
    std::string proof;
  };
  const Case refused[] = {
      {"another computer's token", computer_->id, stranger->client.idToken},
      {"a forged token", computer_->id, "eyJ1aWQiOiJ4In0.c2lnbmF0dXJl"},
      {"no token", computer_->id, ""},
      {"the user's own Google token", computer_->id, other().token},
      {"an identifier without entry", unclaimed, without->client.idToken},
  };
  // Each bad proof is refused with the same text, whatever its cause.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf(other(), {{"action", "registerDevice"}, {"deviceId", c.device}, {"deviceProof", c.proof}}),
              kProofRefused);
  }
  // Still bound to the first account.
  const std::string ticket = reserve(viewer(), computer_->id);
  EXPECT_EQ(failureOf(host(), ticketCall("authorizeSession", ticket, computer_->id)), "");

  // Another user signed in on that computer: the binding moves with a valid proof.
  EXPECT_EQ(failureOf(other(), {{"action", "registerDevice"},
                                {"deviceId", computer_->id},
                                {"deviceProof", computer_->client.idToken}}),
            "");
  EXPECT_EQ(failureOf(host(), ticketCall("authorizeSession", ticket, computer_->id)), kNotBound);
  EXPECT_EQ(failureOf(other(), ticketCall("authorizeSession", ticket, computer_->id)), "");
}

TEST_F(DeviceTicketsTest, ABlockedAccountCannotReserveRegisterAuthoriseOrCommit) {
  const std::string ticket = reserve(viewer(), computer_->id);
  setBlocked(viewer(), true);
  EXPECT_EQ(failureOf(viewer(), {{"action", "reserve"}, {"deviceId", computer_->id}}), kBlocked);
  EXPECT_EQ(failureOf(viewer(), {{"action", "registerDevice"},
                                 {"deviceId", computer_->id},
                                 {"deviceProof", computer_->client.idToken}}),
            kBlocked);
  // A viewer blocked after reserving is not let in with the ticket either.
  EXPECT_EQ(failureOf(host(), ticketCall("authorizeSession", ticket, computer_->id)), kTicketRefused);
  setBlocked(viewer(), false);

  const std::string later = reserve(viewer(), computer_->id);
  setBlocked(host(), true);
  // A blocked host gets the block error for both actions, and neither call uses the ticket up, so
  // the commit after unblocking succeeds.
  EXPECT_EQ(failureOf(host(), ticketCall("authorizeSession", later, computer_->id)), kBlocked);
  EXPECT_EQ(failureOf(host(), ticketCall("commit", later, computer_->id)), kBlocked);
  setBlocked(host(), false);
  EXPECT_EQ(failureOf(host(), ticketCall("commit", later, computer_->id)), "");
}

}  // namespace
