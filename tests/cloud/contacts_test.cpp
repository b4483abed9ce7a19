// The contact directory of the meeting function against the real back end
// over HTTPS on loopback, called as the desktop program calls it: the core's
// "meeting" account request. Accounts A, B and C; each test makes its own.
#include <gmock/gmock.h>

#include "cloud/account_requests.h"
#include "cloud/cloud_config.h"
#include "cloud/firebase_client.h"
#include "cloud/https_json.h"
#include "cloud_test.h"
#include "google_users.h"

using hv::test::GoogleUser;
using hv::test::signInAs;
using nlohmann::json;
using testing::MatchesRegex;

namespace {

// These are the texts the back end returns for each refusal. Tests compare whole messages, so any
// change of wording on the server must be made here too.
constexpr char kInvalid[] = "İstek geçersiz.";
constexpr char kNoAccount[] = "Bu e-posta adresiyle kayıtlı hesap bulunamadı.";
constexpr char kNoAddress[] = "Kişinin e-posta adresini yazın.";
constexpr char kSelf[] = "Kendinizi kişi olarak ekleyemezsiniz.";
constexpr char kNoContact[] = "Kişi bulunamadı.";
constexpr char kNoGroup[] = "Grup bulunamadı. Kişiler listesini yenileyin.";
constexpr char kNameRequired[] = "Grup adı gerekli.";
constexpr char kFull[] = "Kişi listesi sınırına ulaşıldı.";
constexpr char kAdditionLimit[] = "Son bir saatte en fazla 30 kişi eklenebilir. Lütfen daha sonra yeniden deneyin.";

// Signs in as the given user before every call, so interleaved calls of A, B and C each run under
// the right account.
json meeting(const GoogleUser& user, const json& request) {
  signInAs(&user);
  return hv::accountCommand({{"Kind", "account"}, {"action", "meeting"}, {"request", request}});
}

// Returns the error text of a refused call, or an empty string on success, so success and refusal
// are both checked with one comparison.
std::string failure(const GoogleUser& user, const json& request) {
  try {
    meeting(user, request);
    return "";
  } catch (const std::exception& error) {
    return error.what();
  }
}

std::string repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

class ContactsTest : public CloudTest {
 protected:
  // Three fresh accounts for every test. The base SetUp has just reset the server's counters, so
  // each account starts with an empty directory and no additions counted.
  void SetUp() override {
    CloudTest::SetUp();
    a_ = hv::test::newGoogleUser(cloud(), "Ali Rehber");
    b_ = hv::test::newGoogleUser(cloud(), "Banu Kişi");
    c_ = hv::test::newGoogleUser(cloud(), "Cem Başka");
  }
  json directory(const GoogleUser& user) { return meeting(user, {{"action", "contacts"}}); }
  // The ids of a directory list, in its order.
  static std::vector<std::string> ids(const json& list) {
    std::vector<std::string> result;
    for (const auto& entry : list) result.push_back(entry.at("id").get<std::string>());
    return result;
  }
  // Returns null when no group has the id, so a removed group compares unequal to any expected
  // object.
  static json group(const json& directory, const std::string& id) {
    for (const auto& entry : directory.at("groups"))
      if (entry.at("id") == id) return entry;
    return nullptr;
  }
  // Only the id from the reply is returned; members defaults to an empty array.
  std::string newGroup(const GoogleUser& user, const std::string& name, json members = json::array()) {
    return meeting(user, {{"action", "saveGroup"}, {"name", name}, {"members", members}}).at("id").get<std::string>();
  }
  // Moves the server's clock, not the real one, so time limits can be tested without waiting.
  void advance(long long seconds) { cloud().control("POST", "/control/clock", {{"advanceSeconds", seconds}}); }

  GoogleUser a_, b_, c_;
};

TEST_F(ContactsTest, AddingByEMailGivesTheDirectoryWithCurrentNamesInInsertionOrder) {
  EXPECT_EQ(directory(a_), (json{{"contacts", json::array()},
                                 {"groups", json::array()},
                                 {"conversations", json::array()},
                                 {"blocked", json::array()}}));
  // Upper-cased and padded with a tab and spaces: an address is matched regardless of case and
  // surrounding blanks.
  std::string shouted = b_.email;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  meeting(a_, {{"action", "addContact"}, {"email", " \t" + shouted + " "}});
  // As pasted from a web page or a chat: no-break and zero-width blanks.
  meeting(a_, {{"action", "addContact"}, {"email", "\u00A0" + c_.email + "\u200B\uFEFF"}});
  meeting(a_, {{"action", "addContact"}, {"email", b_.email}});  // known: success, no second entry
  const json list = directory(a_).at("contacts");
  EXPECT_THAT(ids(list), testing::ElementsAre(b_.uid, c_.uid));
  EXPECT_EQ(list[0]["name"], "Banu Kişi");
  EXPECT_EQ(list[0]["email"], b_.email);
  EXPECT_EQ(list[0]["photoURL"], "");
  EXPECT_EQ(list[0]["blocked"], false);
  // A contact entry has six members: the four checked here, plus id and online.
  EXPECT_EQ(list[0].size(), 6u) << list[0].dump();
  // Only A's directory changed.
  EXPECT_EQ(directory(b_).at("contacts"), json::array());

  // Removed and added again, a contact goes to the end.
  meeting(a_, {{"action", "removeContact"}, {"id", b_.uid}});
  meeting(a_, {{"action", "addContact"}, {"email", b_.email}});
  EXPECT_THAT(ids(directory(a_).at("contacts")), testing::ElementsAre(c_.uid, b_.uid));

  // Addresses that are blank, even with only invisible blanks, count as no address. An unknown
  // address, the caller's own address with a leading space, and non-string values each get their
  // own refusal.
  const struct {
    json email;
    const char* text;
  } refusals[] = {
      {"", kNoAddress},        {"   ", kNoAddress}, {"\u00A0\u200B", kNoAddress}, {"yok-" + b_.email, kNoAccount},
      {" " + a_.email, kSelf}, {5, kInvalid},       {json::array({b_.email}), kInvalid},
  };
  for (const auto& refusal : refusals)
    EXPECT_EQ(failure(a_, {{"action", "addContact"}, {"email", refusal.email}}), refusal.text) << refusal.email.dump();
}

TEST_F(ContactsTest, LongDisplayNamesAreCutToSixtyFourUnits) {
  // 63 ASCII letters and one character of two UTF-16 units: 65 units.
  const std::string name = std::string(63, 'n') + "😀";
  const GoogleUser longName = hv::test::newGoogleUser(cloud(), name);
  meeting(a_, {{"action", "addContact"}, {"email", longName.email}});
  meeting(a_, {{"action", "blockContact"}, {"id", longName.uid}});
  const json found = directory(a_);
  // The emoji would fill units 64 and 65, so it is dropped whole rather than split, and 63 letters
  // remain. The contact list and the block list both show the cut name.
  EXPECT_EQ(found["contacts"][0]["name"], std::string(63, 'n'));
  EXPECT_EQ(found["blocked"][0]["name"], std::string(63, 'n'));
}

TEST_F(ContactsTest, OnlineMeansAnAuthenticatedCallInTheLastTwentySeconds) {
  meeting(a_, {{"action", "addContact"}, {"email", b_.email}});
  meeting(b_, {{"action", "contacts"}});
  EXPECT_EQ(directory(a_)["contacts"][0]["online"], true);
  // Here B's first call is 10 seconds old. The profile call below resets B's last call to t=10.
  advance(10);
  signInAs(&b_);
  hv::callAccount({{"action", "profile"}});  // any signed call counts
  advance(12);
  // At t=22 B's last call is 12 seconds old, so B is online. At t=32 it is 22 seconds old, past
  // twenty, so B is offline.
  EXPECT_EQ(directory(a_)["contacts"][0]["online"], true);
  advance(10);
  EXPECT_EQ(directory(a_)["contacts"][0]["online"], false);
}

TEST_F(ContactsTest, BlocksBelongToTheBlockerAndHideItsPresence) {
  meeting(a_, {{"action", "addContact"}, {"email", b_.email}});
  meeting(b_, {{"action", "addContact"}, {"email", a_.email}});
  meeting(b_, {{"action", "blockContact"}, {"id", a_.uid}});
  meeting(b_, {{"action", "blockContact"}, {"id", c_.uid}});  // not a contact: may be blocked too
  meeting(b_, {{"action", "blockContact"}, {"id", a_.uid}});  // once
  // B has just called: online, but not towards A.
  EXPECT_EQ(directory(a_)["contacts"][0]["online"], false);
  EXPECT_EQ(directory(a_)["contacts"][0]["blocked"], false);
  // Blocks are listed only to the blocker: B blocking C shows nothing in C's own directory.
  EXPECT_EQ(directory(c_)["blocked"], json::array());
  const json ofB = directory(b_);
  // Block entries carry only id and name, in the order of blocking. The repeated block of A added
  // no second entry.
  EXPECT_EQ(ofB["blocked"],
            (json::array({{{"id", a_.uid}, {"name", "Ali Rehber"}}, {{"id", c_.uid}, {"name", "Cem Başka"}}})));
  EXPECT_EQ(ofB["contacts"][0]["blocked"], true);
  EXPECT_EQ(ofB["contacts"][0]["online"], true);  // the blocker still sees A

  // Blocking oneself, an unknown id or an empty id is refused as no contact. Unblocking an unknown
  // id succeeds with no effect.
  for (const json& id : {json(b_.uid), json("nobody"), json("")})
    EXPECT_EQ(failure(b_, {{"action", "blockContact"}, {"id", id}}), kNoContact) << id;
  EXPECT_EQ(failure(b_, {{"action", "unblockContact"}, {"id", "nobody"}}), "");
  // C unblocking itself in B's list changes nothing of B's.
  meeting(c_, {{"action", "unblockContact"}, {"id", c_.uid}});
  EXPECT_EQ(directory(b_)["blocked"].size(), 2u);

  meeting(b_, {{"action", "unblockContact"}, {"id", a_.uid}});
  // B has just called for its directory, so once A is unblocked, A sees B online again.
  EXPECT_EQ(directory(a_)["contacts"][0]["online"], true);
  EXPECT_THAT(ids(directory(b_)["blocked"]), testing::ElementsAre(c_.uid));
}

TEST_F(ContactsTest, GroupsAreMadeEditedAndRemovedOnlyByTheirOwner) {
  meeting(a_, {{"action", "addContact"}, {"email", b_.email}});
  meeting(a_, {{"action", "addContact"}, {"email", c_.email}});
  meeting(c_, {{"action", "addContact"}, {"email", b_.email}});
  const std::string team = newGroup(a_, "Ekip");
  const std::string family = newGroup(a_, "Aile", {c_.uid, b_.uid});
  // Group ids are twenty letters and digits, made fresh for each group.
  EXPECT_THAT(team, MatchesRegex("[A-Za-z0-9]{20}"));
  EXPECT_NE(team, family);
  json found = directory(a_);
  EXPECT_THAT(ids(found["groups"]), testing::ElementsAre(team, family));
  // Members keep the order they were sent in, not the order of the contact list.
  EXPECT_EQ(group(found, family), (json{{"id", family}, {"name", "Aile"}, {"members", {c_.uid, b_.uid}}}));

  // An edit replaces name and members, in the order sent.
  meeting(a_, {{"action", "saveGroup"}, {"id", family}, {"name", "Ailem"}, {"members", {b_.uid}}});
  EXPECT_EQ(group(directory(a_), family), (json{{"id", family}, {"name", "Ailem"}, {"members", {b_.uid}}}));

  // C cannot reach A's groups; C's own directory stays C's.
  const std::string theirs = newGroup(c_, "Cem'in");
  // C's attempts on A's group: edits and moves are refused as no group. Removing a group or
  // contact C does not have succeeds and changes nothing.
  const struct {
    json request;
    const char* text;
  } foreign[] = {
      {{{"action", "saveGroup"}, {"id", family}, {"name", "Ele geçti"}, {"members", json::array()}}, kNoGroup},
      {{{"action", "moveContact"}, {"person", b_.uid}, {"group", family}}, kNoGroup},
      {{{"action", "removeGroup"}, {"id", family}}, ""},
      {{{"action", "removeContact"}, {"id", c_.uid}}, ""},
  };
  for (const auto& attempt : foreign) EXPECT_EQ(failure(c_, attempt.request), attempt.text) << attempt.request.dump();
  EXPECT_EQ(group(directory(a_), family), (json{{"id", family}, {"name", "Ailem"}, {"members", {b_.uid}}}));
  // A editing C's group gets the same message as editing a made-up id, so someone else's group
  // looks the same as a missing one.
  EXPECT_EQ(failure(a_, {{"action", "saveGroup"}, {"id", theirs}, {"name", "x"}, {"members", json::array()}}),
            kNoGroup);
  EXPECT_EQ(failure(a_, {{"action", "saveGroup"}, {"id", "yok"}, {"name", "x"}, {"members", json::array()}}), kNoGroup);
  EXPECT_EQ(group(directory(c_), theirs)["name"], "Cem'in");

  meeting(a_, {{"action", "removeGroup"}, {"id", team}});
  meeting(a_, {{"action", "removeGroup"}, {"id", team}});  // gone already: success
  EXPECT_THAT(ids(directory(a_)["groups"]), testing::ElementsAre(family));
}

TEST_F(ContactsTest, GroupNamesAndMembersAreChecked) {
  meeting(a_, {{"action", "addContact"}, {"email", b_.email}});
  // 79 two-byte letters and one ASCII letter make 80 units but 159 bytes, so the limit counts
  // units. One more unit is refused.
  const std::string eighty = repeat("ş", 79) + "a";
  EXPECT_EQ(group(directory(a_), newGroup(a_, eighty))["name"], eighty);
  // The loop adds the action to each case. A name that is missing, empty or only blanks (including
  // a no-break and an ideographic space) is required. Wrong types, more than 80 units and a
  // duplicate member are invalid. A member who is not A's contact, such as C or A itself, is no
  // contact.
  const struct {
    json request;
    const char* text;
  } cases[] = {
      {{{"name", ""}}, kNameRequired},
      {{{"members", json::array()}}, kNameRequired},
      {{{"name", " \t\u00a0\u3000"}}, kNameRequired},
      {{{"name", eighty + "b"}}, kInvalid},
      {{{"name", repeat("ş", 79) + "😀"}}, kInvalid},  // 81 units
      {{{"name", 5}}, kInvalid},
      {{{"name", "Ekip"}, {"id", 7}}, kInvalid},
      {{{"name", "Ekip"}, {"members", "x"}}, kInvalid},
      {{{"name", "Ekip"}, {"members", {1}}}, kInvalid},
      {{{"name", "Ekip"}, {"members", {b_.uid, b_.uid}}}, kInvalid},
      {{{"name", "Ekip"}, {"members", {b_.uid, c_.uid}}}, kNoContact},
      {{{"name", "Ekip"}, {"members", {a_.uid}}}, kNoContact},
  };
  for (const auto& c : cases) {
    json request = c.request;
    request["action"] = "saveGroup";
    EXPECT_EQ(failure(a_, request), c.text) << request.dump();
  }
  EXPECT_EQ(directory(a_)["groups"].size(), 1u);  // no refused call left a group
}

TEST_F(ContactsTest, MovingAppendsOnceKeepsOtherGroupsAndRemovingAContactLeavesEveryGroup) {
  meeting(a_, {{"action", "addContact"}, {"email", b_.email}});
  meeting(a_, {{"action", "addContact"}, {"email", c_.email}});
  const std::string one = newGroup(a_, "Bir", {c_.uid});
  const std::string two = newGroup(a_, "İki");
  // Moving B into one, then two, then one again leaves B once in each group. A move appends to the
  // target and does not take B out of its other groups.
  for (const std::string& target : {one, two, one})
    meeting(a_, {{"action", "moveContact"}, {"person", b_.uid}, {"group", target}});
  json found = directory(a_);
  EXPECT_EQ(group(found, one)["members"], json({c_.uid, b_.uid}));
  EXPECT_EQ(group(found, two)["members"], json({b_.uid}));

  // An unknown person, the caller's own uid or a missing person is no contact. An unknown group is
  // no group. Values of the wrong type are invalid.
  const struct {
    json request;
    const char* text;
  } refusals[] = {
      {{{"person", "dropped text from another program"}, {"group", one}}, kNoContact},
      {{{"person", a_.uid}, {"group", one}}, kNoContact},
      {{{"group", one}}, kNoContact},
      {{{"person", b_.uid}, {"group", "yok"}}, kNoGroup},
      {{{"person", 1}, {"group", one}}, kInvalid},
      {{{"person", b_.uid}, {"group", json::object()}}, kInvalid},
  };
  for (const auto& refusal : refusals) {
    json request = refusal.request;
    request["action"] = "moveContact";
    EXPECT_EQ(failure(a_, request), refusal.text) << request.dump();
  }

  // Removing a contact takes it out of every group. Removing an unknown id succeeds.
  meeting(a_, {{"action", "removeContact"}, {"id", b_.uid}});
  meeting(a_, {{"action", "removeContact"}, {"id", "nobody"}});
  found = directory(a_);
  EXPECT_THAT(ids(found["contacts"]), testing::ElementsAre(c_.uid));
  EXPECT_EQ(group(found, one)["members"], json({c_.uid}));
  EXPECT_EQ(group(found, two)["members"], json::array());
  // Added again, B is in no group.
  meeting(a_, {{"action", "addContact"}, {"email", b_.email}});
  EXPECT_EQ(group(directory(a_), two)["members"], json::array());
}

TEST_F(ContactsTest, WrongTypesAndAnonymousCallersAreRefused) {
  // Each action that takes an id refuses a non-string id as invalid.
  for (const char* action : {"removeContact", "removeGroup", "blockContact", "unblockContact"})
    for (const json& id : {json(1), json(true), json::array(), json::object()})
      EXPECT_EQ(failure(a_, {{"action", action}, {"id", id}}), kInvalid) << action << " " << id;

  // A device's anonymous account, and no account at all.
  hv::FirebaseClient device;
  // An anonymous device sign-in gives a token, but the meeting function refuses both that token
  // and an empty bearer with the error code checked below.
  device.ensureSignedIn();
  // The function is called directly over HTTPS rather than through the core's account request, so
  // the server sees exactly the device's token.
  const std::string url = "https://" + hv::cloudConfig().functionsHost + "/halvioMeeting";
  for (const char* action : {"contacts", "addContact", "saveGroup", "moveContact", "blockContact", "removeContact"})
    for (const std::string& bearer : {device.idToken, std::string()}) {
      const json body = {{"data", {{"action", action}, {"email", b_.email}, {"name", "x"}, {"id", b_.uid}}}};
      EXPECT_THAT([&] { hv::httpsJson("POST", url, body, bearer); },
                  testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr("GOOGLE_LOGIN_REQUIRED")))
          << action;
    }
  // None of the refused calls, saveGroup included, left a group.
  EXPECT_EQ(directory(a_)["groups"], json::array());
}

TEST_F(ContactsTest, AtMostThirtyAdditionsAnHour) {
  // Each of the 29 unknown addresses counts toward the hourly limit even though it is refused.
  // With B's success that makes 30, so the next addition is refused, even of a known contact.
  for (int i = 0; i < 29; ++i)
    EXPECT_EQ(failure(a_, {{"action", "addContact"}, {"email", "yok" + std::to_string(i) + "@example.com"}}),
              kNoAccount);
  meeting(a_, {{"action", "addContact"}, {"email", b_.email}});
  EXPECT_EQ(failure(a_, {{"action", "addContact"}, {"email", c_.email}}), kAdditionLimit);
  EXPECT_EQ(failure(a_, {{"action", "addContact"}, {"email", b_.email}}), kAdditionLimit);
  meeting(b_, {{"action", "addContact"}, {"email", c_.email}});  // another account's own count
  // After 30 minutes the earlier additions are still inside the hour. After 61 minutes they have
  // left it, and C can be added.
  advance(30 * 60);
  EXPECT_EQ(failure(a_, {{"action", "addContact"}, {"email", c_.email}}), kAdditionLimit);
  advance(31 * 60);
  meeting(a_, {{"action", "addContact"}, {"email", c_.email}});
  EXPECT_THAT(ids(directory(a_)["contacts"]), testing::ElementsAre(b_.uid, c_.uid));
}

TEST_F(ContactsTest, TheDirectoryStopsBelowTheReplyCapAndHugeRequestsLeaveTheServerAlive) {
  meeting(a_, {{"action", "addContact"}, {"email", b_.email}});
  meeting(a_, {{"action", "addContact"}, {"email", c_.email}});
  // Groups of the longest name (three bytes a unit) fill the directory, then
  // small ones fill what is left to less than any contact or block needs.
  const std::string name = repeat("語", 80);
  int made = 0;
  for (const bool small : {false, true}) {
    std::string refusal;
    // made also counts the refused try that ends each phase.
    for (int i = 0; i < 2000 && refusal.empty(); ++i, ++made)
      refusal = small ? failure(a_, {{"action", "saveGroup"}, {"name", "x"}})
                      : failure(a_, {{"action", "saveGroup"}, {"name", name}, {"members", {b_.uid, c_.uid}}});
    ASSERT_EQ(refusal, kFull) << "after " << made << " groups";
  }
  EXPECT_GT(made, 100);
  // The full directory still comes through the core's reply cap, with room.
  const json full = directory(a_);
  // The directory is wrapped under "result" before measuring. Under 200,000 bytes shows it fits;
  // over 199,900 shows the fill left less than 100 bytes free.
  const std::size_t bytes = json{{"result", full}}.dump().size();
  EXPECT_LT(bytes, 200'000u);
  EXPECT_GT(bytes, 199'900u);
  const std::size_t groups = full["groups"].size();
  const std::string last = full["groups"].back()["id"];
  // Growth of every kind is refused and leaves nothing behind; an edit of the
  // same size passes.
  const GoogleUser late = hv::test::newGoogleUser(cloud(), repeat("ğ", 50));
  EXPECT_EQ(failure(a_, {{"action", "addContact"}, {"email", late.email}}), kFull);
  EXPECT_EQ(failure(a_, {{"action", "blockContact"}, {"id", late.uid}}), kFull);
  // Adding B to the last group would grow it, so it is refused. Saving that last group again as
  // "x" with no members keeps its size, so it passes.
  EXPECT_EQ(failure(a_, {{"action", "moveContact"}, {"person", b_.uid}, {"group", last}}), kFull);
  EXPECT_EQ(failure(a_, {{"action", "saveGroup"}, {"id", last}, {"name", "x"}}), "");
  // An unchanged directory shows that none of the refusals stored anything.
  EXPECT_EQ(directory(a_), full);
  // What shrinks it is allowed, and then it grows again.
  const std::string big = full["groups"][0]["id"];
  meeting(a_, {{"action", "removeGroup"}, {"id", big}});
  meeting(a_, {{"action", "addContact"}, {"email", late.email}});
  EXPECT_EQ(directory(a_)["groups"].size(), groups - 1);

  // A name of 1 MiB and 10,000 members are refused; the server lives on.
  EXPECT_NE(failure(a_, {{"action", "saveGroup"}, {"name", std::string(1 << 20, 'x')}}), "");
  EXPECT_EQ(failure(a_, {{"action", "saveGroup"}, {"name", std::string(100'000, 'x')}}), kInvalid);
  EXPECT_EQ(
      failure(a_,
              {{"action", "saveGroup"}, {"name", "Kalabalık"}, {"members", std::vector<std::string>(10'000, b_.uid)}}),
      kInvalid);
  std::vector<std::string> strangers;
  // Random ids belong to no contact of A.
  for (int i = 0; i < 10'000; ++i) strangers.push_back(hv::randomHex(14));
  EXPECT_EQ(failure(a_, {{"action", "saveGroup"}, {"name", "Kalabalık"}, {"members", strangers}}), kNoContact);
  // None of the huge requests added a group, and the server still answers.
  EXPECT_EQ(directory(a_)["groups"].size(), groups - 1);
}

}  // namespace

// The administrator adds accounts with halvio-cloud's own command while the
// back end runs on the same data folder: each is found by the next addition.
TEST_F(ContactsTest, AnAccountMadeByTheAdministratorsCommandIsFoundAtOnce) {
  // A random suffix keeps each address apart from accounts made by earlier runs on the same data
  // folder.
  for (int n = 0; n < 5; ++n) {
    std::string const email = "komut" + std::to_string(n) + "-" + hv::randomHex(4) + "@example.com";
    // The command works on the running server's data folder and reads the password from standard
    // input. An exit code of 0 means the account was made.
    hv::test::ChildProcess made("halvio-cloud",
                                {"add-account", "--data", cloud().dataFolder().string(), email, "Komut Kişi"});
    made.writeLine("parola-1234");
    ASSERT_EQ(made.wait(), 0) << email;
    // The very next addition finds the new account, with no restart of the server.
    EXPECT_EQ(failure(a_, {{"action", "addContact"}, {"email", email}}), "") << email;
  }
  // Five accounts stay under the hourly limit of thirty additions, so all of them are listed.
  EXPECT_EQ(directory(a_).at("contacts").size(), 5u);
}
