// The account's notifications against the real back end: what the profile
// lists and in which order, that read and delete touch only the caller's own,
// the test control's upsert, the support reply's notification, and the
// update files served without an account.
#include <gmock/gmock.h>
#include <sys/wait.h>

#include <fstream>

#include "cloud_test.h"
#include "google_users.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

#include <algorithm>
#include <cctype>

using hv::test::GoogleUser;
using hv::test::signInAs;

namespace {

// Signs in as `user` before every account call, so tests can alternate between user_ and other_
// freely; each request runs as the account passed here, not as whichever signed in last.
nlohmann::json call(const GoogleUser& user, const nlohmann::json& data) {
  signInAs(&user);
  return hv::callAccount(data);
}

// `at` throws when the profile has no "notifications" member, so a missing list fails the test
// instead of comparing as null.
nlohmann::json notificationsOf(const GoogleUser& user) {
  return call(user, {{"action", "profile"}}).at("notifications");
}

// The two command words come first and "--data <folder>" goes right after them. For example,
// {"ticket","close",id} becomes {"ticket","close","--data",folder,id}, so the command acts on the
// shared server's own data.
int command(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin() + 2, {"--data", hv::test::CloudServer::shared().dataFolder().string()});
  hv::test::ChildProcess child("halvio-cloud", arguments);
  const int status = child.wait();
  // A child killed by a signal yields -1, which can never match the 0 or 2 exit codes the tests
  // expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test gets two newly created accounts, so every notification list starts empty and only
// holds what the test adds.
class NotificationsTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    user_ = hv::test::newGoogleUser(cloud(), "Deniz Bildirim");
    other_ = hv::test::newGoogleUser(cloud(), "Ece Diğer");
  }
  // The uid routes the entry to that account. Entries posted without an "id" still count
  // separately: the hundred-entry test posts 105 and sees 100.
  std::string add(const GoogleUser& user, nlohmann::json entry) {
    entry["uid"] = user.uid;
    return cloud().control("POST", "/control/notification", entry).at("id").get<std::string>();
  }

  GoogleUser user_;
  GoogleUser other_;
};

TEST_F(NotificationsTest, TheProfileListsTheCallersOwnNewestFirstWithEveryField) {
  // A fresh account gets an empty array, not a missing member.
  EXPECT_EQ(notificationsOf(user_), nlohmann::json::array());
  // Inserted in the order a(100), b(300), c(200), but listed as b, c, a. Order comes from
  // createdAt, newest first, not from insertion.
  add(user_, {{"id", "a"}, {"kind", "meeting"}, {"groupName", "Ekip"}, {"room", std::string(24, 'a')},
              {"createdAt", {{"_seconds", 100}}}});
  add(user_, {{"id", "b"}, {"kind", "messenger"}, {"message", "Merhaba"}, {"createdAt", {{"_seconds", 300}}}});
  add(user_, {{"id", "c"}, {"kind", "supportReply"}, {"createdAt", {{"_seconds", 200}}}});
  add(other_, {{"id", "x"}, {"kind", "messenger"}});

  const auto list = notificationsOf(user_);
  ASSERT_EQ(list.size(), 3u) << list.dump();
  EXPECT_EQ(list[0]["id"], "b");
  EXPECT_EQ(list[1]["id"], "c");
  // Fields never posted are filled in: "message" as an empty string and "read" as false. createdAt
  // keeps its "_seconds" object form.
  EXPECT_EQ(list[2], (nlohmann::json{{"id", "a"},
                                     {"kind", "meeting"},
                                     {"message", ""},
                                     {"groupName", "Ekip"},
                                     {"room", std::string(24, 'a')},
                                     {"read", false},
                                     {"createdAt", {{"_seconds", 100}}}}));
  ASSERT_EQ(notificationsOf(other_).size(), 1u);
}

TEST_F(NotificationsTest, AtMostAHundredAreListed) {
  // The seconds run from 1000 to 1104. Newest first, the list starts at 1104 and its 100th entry
  // is 1104 − 99 = 1005; the five oldest, 1000 to 1004, are not listed.
  for (int i = 0; i < 105; ++i) add(user_, {{"kind", "messenger"}, {"createdAt", {{"_seconds", 1000 + i}}}});
  const auto list = notificationsOf(user_);
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list[0]["createdAt"]["_seconds"], 1104);
  EXPECT_EQ(list[99]["createdAt"]["_seconds"], 1005);
}

TEST_F(NotificationsTest, ReadAndDeleteTouchOnlyTheCallersOwnAndUnknownIdsSucceed) {
  add(user_, {{"id", "n1"}, {"kind", "messenger"}});
  add(user_, {{"id", "n2"}, {"kind", "messenger"}});
  // other_ holds its own "n1", so ids are scoped per account; the same id may exist in both.
  add(other_, {{"id", "n1"}, {"kind", "messenger"}});

  // Another account's calls with the same ids change nothing of user_'s.
  EXPECT_EQ(call(other_, {{"action", "readNotification"}, {"id", "n2"}}), (nlohmann::json{{"ok", true}}));
  EXPECT_EQ(call(other_, {{"action", "deleteNotification"}, {"id", "n2"}}), (nlohmann::json{{"ok", true}}));
  // An unknown id, and on the next line no id at all, still answer ok:true.
  EXPECT_EQ(call(user_, {{"action", "readNotification"}, {"id", "yok"}}), (nlohmann::json{{"ok", true}}));
  EXPECT_EQ(call(user_, {{"action", "deleteNotification"}}), (nlohmann::json{{"ok", true}}));
  // None of the four calls above changed user_'s entries.
  ASSERT_EQ(notificationsOf(user_).size(), 2u);

  call(user_, {{"action", "readNotification"}, {"id", "n1"}});
  call(user_, {{"action", "deleteNotification"}, {"id", "n2"}});
  const auto list = notificationsOf(user_);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "n1");
  EXPECT_EQ(list[0]["read"], true);
  const auto others = notificationsOf(other_);
  ASSERT_EQ(others.size(), 1u);
  // Reading user_'s "n1" left other_'s "n1" unread.
  EXPECT_EQ(others[0]["read"], false);
}

TEST_F(NotificationsTest, AnUpsertKeepsTheReadMarkUnlessCreatedAtChanges) {
  add(user_, {{"id", "m"}, {"kind", "messenger"}, {"message", "bir"}, {"createdAt", {{"_seconds", 10}}}});
  call(user_, {{"action", "readNotification"}, {"id", "m"}});
  // Same id and same createdAt: the message is replaced but the earlier read mark stays.
  add(user_, {{"id", "m"}, {"kind", "messenger"}, {"message", "iki"}, {"createdAt", {{"_seconds", 10}}}});
  auto list = notificationsOf(user_);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["message"], "iki");
  EXPECT_EQ(list[0]["read"], true);
  // createdAt moves from 10 to 11, so the mark is reset to unread. There is still a single entry,
  // since the upsert replaces rather than adds.
  add(user_, {{"id", "m"}, {"kind", "messenger"}, {"message", "üç"}, {"createdAt", {{"_seconds", 11}}}});
  list = notificationsOf(user_);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["read"], false);
}

TEST_F(NotificationsTest, ATicketReplyNotifiesItsOwner) {
  signInAs(&user_);
  const std::string ticket =
      hv::callAccount({{"action", "support"}, {"subject", "Konu"}, {"message", "Talep"}}).at("id").get<std::string>();
  // The reply runs as a separate process on the server's data folder, and its notification goes to
  // the ticket's owner only.
  ASSERT_EQ(command({"ticket", "reply", ticket, "Yanıt"}), 0);
  auto list = notificationsOf(user_);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["kind"], "supportReply");
  EXPECT_EQ(list[0]["read"], false);
  EXPECT_EQ(notificationsOf(other_), nlohmann::json::array());
  // Closing without a reply adds nothing more.
  ASSERT_EQ(command({"ticket", "close", ticket}), 0);
  EXPECT_EQ(notificationsOf(user_).size(), 1u);
}

TEST_F(NotificationsTest, AnUpdateIsPublishedSignedAndServedWithoutAnAccount) {
  const auto dir = hv::test::makeTempFolder("update-publish");
  // The destructor removes the folder on every way out of the test, including an ASSERT's early
  // return.
  struct Remove {
    std::filesystem::path path;
    ~Remove() { std::filesystem::remove_all(path); }
  } removal{dir};
  const auto key = dir / "key.pem";
  hv::test::ChildProcess keygen("/usr/bin/openssl", {"genpkey", "-algorithm", "ed25519", "-out", key.string()});
  ASSERT_EQ(keygen.wait(), 0);
  const auto package = dir / "package.tar.gz";
  // The package is 5 bytes, which is the Size the manifest must report.
  std::ofstream(package, std::ios::binary) << "paket";
  // Wrong arguments: no key, a version that is not dotted numbers.
  EXPECT_EQ(command({"update", "publish", "--version", "1.2", package.string()}), 2);
  EXPECT_EQ(command({"update", "publish", "--key", key.string(), "--version", "1.2/../x",
                     package.string()}),
            2);
  ASSERT_EQ(command({"update", "publish", "--key", key.string(), "--version", "1.2.3",
                     "--display-version", "1.2.3 (deneme)", package.string()}),
            0);
  // Publishing must not copy the private key into the served folder.
  EXPECT_FALSE(std::filesystem::exists(cloud().dataFolder() / "updates" / "key.pem"));

  // A raw request without sign-in: update files are public.
  const auto manifest = hv::test::rawRequest("GET", cloud().baseUrl() + "/updates/manifest.json", "", cloud().caFile());
  ASSERT_EQ(manifest.status, 200);
  const auto parsed = nlohmann::json::parse(manifest.body);
  EXPECT_EQ(parsed["Version"], "1.2.3");
  EXPECT_EQ(parsed["DisplayVersion"], "1.2.3 (deneme)");
  std::string digest = hv::sha256Hex(hv::Bytes{'p', 'a', 'k', 'e', 't'});
  // Lowercased because the manifest's digest is compared as lowercase hex.
  std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(parsed["Sha256"], digest);
  EXPECT_EQ(parsed["Size"], 5);
  const auto body =
      hv::test::rawRequest("GET", cloud().baseUrl() + "/updates/" + parsed["Package"].get<std::string>(), "",
                           cloud().caFile());
  EXPECT_EQ(body.status, 200);
  EXPECT_EQ(body.body, "paket");

  // The signature verifies with the public half, as the update script checks it.
  const auto signature =
      hv::test::rawRequest("GET", cloud().baseUrl() + "/updates/manifest.json.sig", "", cloud().caFile());
  // 64 bytes is the size of a raw Ed25519 signature.
  ASSERT_EQ(signature.body.size(), 64u);
  std::ofstream(dir / "m.json", std::ios::binary) << manifest.body;
  std::ofstream(dir / "m.sig", std::ios::binary) << signature.body;
  hv::test::ChildProcess pub("/usr/bin/openssl", {"pkey", "-in", key.string(), "-pubout", "-out",
                                         (dir / "pub.pem").string()});
  ASSERT_EQ(pub.wait(), 0);
  // -rawin is needed because Ed25519 signs the message itself, not a digest of it.
  hv::test::ChildProcess verify("/usr/bin/openssl", {"pkeyutl", "-verify", "-pubin", "-inkey",
                                            (dir / "pub.pem").string(), "-rawin", "-in",
                                            (dir / "m.json").string(), "-sigfile",
                                            (dir / "m.sig").string()});
  EXPECT_EQ(verify.wait(), 0);

  // An encoded "../" must not reach files outside the updates folder.
  EXPECT_EQ(hv::test::rawRequest("GET", cloud().baseUrl() + "/updates/..%2Fstate.sqlite", "", cloud().caFile()).status,
            404);
  EXPECT_EQ(hv::test::rawRequest("GET", cloud().baseUrl() + "/updates/nothing.json", "", cloud().caFile()).status, 404);
}

}  // namespace
