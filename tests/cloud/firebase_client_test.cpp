// hv::FirebaseClient against halvio-cloud: token lifetime, sign-up and
// refresh, the document calls and the forms they send.
#include <gmock/gmock.h>

#include <chrono>

#include "base/utilities.h"
#include "cloud/cloud_config.h"
#include "cloud/firebase_client.h"
#include "cloud/https_json.h"
#include "cloud_test.h"

using testing::EndsWith;
using testing::StartsWith;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// Gives a nine-digit identifier, e.g. n = 5 gives "100000005". Each test passes its own n, so each
// test works on its own document path.
std::string deviceId(int n) { return std::to_string(100000000 + n); }

// A device entry in typed-value form: offline, with an empty invitation and an expiry 45 s ahead.
// The owner must already be signed in, because ownerUid is read from its uid at this point.
nlohmann::json deviceFields(const hv::FirebaseClient& owner, const std::string& name) {
  return {{"ownerUid", hv::stringValue(owner.uid)},
          {"name", hv::stringValue(name)},
          {"invitation", hv::stringValue("")},
          {"online", {{"booleanValue", false}}},
          {"expiresAt", hv::timestampValue(45)}};
}

using FirebaseClientTest = CloudTest;

TEST_F(FirebaseClientTest, TwoDocumentCallsWithinTheLifetimeSignUpOnce) {
  hv::FirebaseClient client;
  // The client was never signed in, so the first read signs up on its own. The second read reuses
  // the token. A document that does not exist reads as null.
  EXPECT_TRUE(client.getDocument("devices/" + deviceId(1)).is_null());
  EXPECT_TRUE(client.getDocument("devices/" + deviceId(1)).is_null());
  EXPECT_EQ(cloud().count("signUp"), 1);
  EXPECT_EQ(cloud().count("token"), 0);
  EXPECT_EQ(cloud().count("documentGet"), 2);
  EXPECT_FALSE(client.uid.empty());
  EXPECT_FALSE(client.refreshToken.empty());
}

TEST_F(FirebaseClientTest, FirstCallSignsUpWithTheKeyThenSendsTheNewToken) {
  hv::FirebaseClient client;
  client.getDocument("devices/" + deviceId(2));
  const auto requests = cloud().recentRequests();
  // Exactly two requests: the sign-up, which carries the web API key in its query and has no
  // bearer, then the document GET with the new token as its bearer.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["target"], "/v1/accounts:signUp?key=" + hv::cloudConfig().webApiKey);
  EXPECT_EQ(requests[0]["bearer"], false);
  EXPECT_EQ(requests[1]["method"], "GET");
  EXPECT_EQ(requests[1]["bearer"], true);
}

TEST_F(FirebaseClientTest, ExpiredTokenIsRefreshedNotSignedUpAgain) {
  hv::FirebaseClient client;
  client.ensureSignedIn();
  const auto uid = client.uid;
  const auto refresh = client.refreshToken;
  // A zero expiry forces the next call to renew the token. It must go through the token endpoint
  // and keep the same account and refresh token.
  client.expiry = 0;
  client.getDocument("devices/" + deviceId(3));
  EXPECT_EQ(cloud().count("signUp"), 1);
  EXPECT_EQ(cloud().count("token"), 1);
  EXPECT_EQ(client.uid, uid);
  EXPECT_EQ(client.refreshToken, refresh);
  // The next expiry lies about 3000 s ahead on the monotonic clock.
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  // Expiry is in steady_clock nanoseconds. The lower bound allows 60 s of slack below now plus the
  // full lifetime.
  EXPECT_GT(client.expiry, now + hv::idTokenLifetimeNs - 60'000'000'000);
  EXPECT_LE(client.expiry, now + hv::idTokenLifetimeNs);
}

TEST_F(FirebaseClientTest, RefusedRefreshFailsAndNeverSignsUp) {
  hv::FirebaseClient client;
  // A client with only a refresh token refreshes instead of signing up. When the refresh is
  // refused, the server's 400 text passes through, no document request is sent and the expiry
  // stays 0.
  client.refreshToken = "not-a-refresh-token";
  EXPECT_THAT([&] { client.getDocument("devices/" + deviceId(4)); },
              ThrowsMessage<std::runtime_error>(StrEq("Firebase / HTTPS: HTTP 400 \u00B7 INVALID_REFRESH_TOKEN")));
  EXPECT_EQ(cloud().count("token"), 1);
  EXPECT_EQ(cloud().count("signUp"), 0);
  EXPECT_EQ(cloud().count("documentGet"), 0);
  EXPECT_EQ(client.expiry, 0);
}

TEST_F(FirebaseClientTest, SecondCreateFailsAndTheFirstStays) {
  hv::FirebaseClient client;
  client.ensureSignedIn();
  const auto path = "devices/" + deviceId(5);
  client.createDocument(path, deviceFields(client, "Birinci"));
  EXPECT_THAT([&] { client.createDocument(path, deviceFields(client, "İkinci")); },
              ThrowsMessage<std::runtime_error>(StartsWith("Firebase / HTTPS: HTTP 409 \u00B7 ")));
  EXPECT_EQ(client.getDocument(path)["name"]["stringValue"], "Birinci");
  const auto requests = cloud().recentRequests();
  // The requests are sign-up, create, refused create, then get, so the second-to-last one is the
  // refused create. It carries the must-not-exist precondition.
  EXPECT_THAT(requests[requests.size() - 2]["target"].get<std::string>(), EndsWith("?currentDocument.exists=false"));
}

TEST_F(FirebaseClientTest, CompetingCreatorsLeaveExactlyOneWinner) {
  hv::FirebaseClient first, second;
  first.ensureSignedIn();
  second.ensureSignedIn();
  const auto path = "devices/" + deviceId(6);
  first.createDocument(path, deviceFields(first, "A"));
  EXPECT_THROW(second.createDocument(path, deviceFields(second, "B")), std::runtime_error);
  EXPECT_EQ(second.getDocument(path)["ownerUid"]["stringValue"], first.uid);
}

TEST_F(FirebaseClientTest, AnswerUpdateKeepsTheOtherFields) {
  hv::FirebaseClient host, viewer;
  host.ensureSignedIn();
  viewer.ensureSignedIn();
  const std::string room = hv::randomHex(32);
  host.createDocument(room, {{"hostUid", hv::stringValue(host.uid)}, {"expiresAt", hv::timestampValue(3600)}});
  const nlohmann::json signal = {{"callerUid", hv::stringValue(viewer.uid)},
                                 {"offer", hv::stringValue("v=0 offer")},
                                 {"answer", hv::stringValue("")},
                                 {"expiresAt", hv::timestampValue(90)}};
  viewer.createDocument(room + "/signal/connection", signal);
  host.writeAnswer(room + "/signal/connection", "v=0 answer");
  auto expected = signal;
  expected["answer"] = hv::stringValue("v=0 answer");
  EXPECT_EQ(viewer.getDocument(room + "/signal/connection"), expected);
  // Request 4 is the host's answer write, after two sign-ups and two creates. A bare room
  // identifier maps under invitations/, and only the answer field is in the update mask.
  EXPECT_THAT(cloud().recentRequests()[4]["target"].get<std::string>(),
              EndsWith("/invitations/" + room + "/signal/connection?updateMask.fieldPaths=answer"));
}

TEST_F(FirebaseClientTest, WriteToAnotherOwnersDeviceIsRefused) {
  hv::FirebaseClient owner, other;
  owner.ensureSignedIn();
  other.ensureSignedIn();
  const auto path = "devices/" + deviceId(7);
  owner.createDocument(path, deviceFields(owner, "Sahibi"));
  // A write to another account's device is refused with 403, whether the write names the caller as
  // owner or copies the real owner's uid.
  EXPECT_THAT([&] { other.document("PATCH", path, deviceFields(other, "Ele geçirildi")); },
              ThrowsMessage<std::runtime_error>(StrEq("Firebase / HTTPS: HTTP 403 \u00B7 PERMISSION_DENIED")));
  EXPECT_THAT([&] { other.document("PATCH", path, deviceFields(owner, "Sahibi adına")); },
              ThrowsMessage<std::runtime_error>(StrEq("Firebase / HTTPS: HTTP 403 \u00B7 PERMISSION_DENIED")));
  // Any signed-in caller reads it; the owner's fields are untouched.
  EXPECT_EQ(other.getDocument(path)["name"]["stringValue"], "Sahibi");
}

TEST_F(FirebaseClientTest, FullWriteHoldsExactlyTheFieldsAndMaskedUpdateOnlyTheNamed) {
  hv::FirebaseClient client;
  client.ensureSignedIn();
  const auto path = "devices/" + deviceId(8);
  client.createDocument(path, deviceFields(client, "Halvio"));
  const nlohmann::json published = {{"ownerUid", hv::stringValue(client.uid)},
                                    {"name", hv::stringValue("masaüstü")},
                                    {"online", {{"booleanValue", true}}}};
  // A PATCH without a mask replaces the whole document, so invitation and expiresAt are dropped.
  client.document("PATCH", path, published);
  EXPECT_EQ(client.getDocument(path), published);
  const nlohmann::json offline = {{"online", {{"booleanValue", false}}}, {"expiresAt", hv::timestampValue(1)}};
  // A masked PATCH changes only the named paths, and a named path that is missing (expiresAt) is
  // added back.
  client.document("PATCH", path + "?updateMask.fieldPaths=online&updateMask.fieldPaths=expiresAt", offline);
  auto expected = published;
  expected["online"] = offline["online"];
  expected["expiresAt"] = offline["expiresAt"];
  EXPECT_EQ(client.getDocument(path), expected);
}

TEST_F(FirebaseClientTest, TypedValuesComeBackAsWritten) {
  hv::FirebaseClient client;
  client.ensureSignedIn();
  // Covers each typed form: UTF-8 text including an emoji, an integer carried as a string, null,
  // and nested array and map values. All of them must read back unchanged.
  const nlohmann::json fields = {
      {"ownerUid", hv::stringValue(client.uid)},
      {"text", hv::stringValue("Çok güzel 😀")},
      {"flag", {{"booleanValue", true}}},
      {"when", {{"timestampValue", "2031-02-03T04:05:06Z"}}},
      {"count", {{"integerValue", "42"}}},
      {"nothing", {{"nullValue", nullptr}}},
      {"list", {{"arrayValue", {{"values", {hv::stringValue("a"), {{"booleanValue", false}}}}}}}},
      {"map", {{"mapValue", {{"fields", {{"inner", hv::stringValue("x")}}}}}}}};
  client.createDocument("devices/" + deviceId(9), fields);
  EXPECT_EQ(client.getDocument("devices/" + deviceId(9)), fields);
}

TEST_F(FirebaseClientTest, DeletingIsHarmlessWhenMissingAndRemovesWhenPresent) {
  hv::FirebaseClient client;
  client.ensureSignedIn();
  const auto path = "devices/" + deviceId(10);
  // Deleting a document that does not exist does not throw.
  EXPECT_NO_THROW(client.deleteDocument(path));
  client.createDocument(path, deviceFields(client, "x"));
  client.deleteDocument(path);
  EXPECT_TRUE(client.getDocument(path).is_null());
}

TEST_F(FirebaseClientTest, DocumentWithoutFieldsIsEmptyNotMissing) {
  hv::FirebaseClient client;
  client.ensureSignedIn();
  const auto path = "devices/" + deviceId(11);
  // The injected answer has a name but no fields member, and it reads as an empty object. The next
  // read reaches the real store, where the document was never created, so it returns null.
  cloud().addFault({{"prefix", "/v1/projects/"}, {"body", R"({"name":"x","createTime":"t"})"}});
  EXPECT_EQ(client.getDocument(path), nlohmann::json::object());
  EXPECT_TRUE(client.getDocument(path).is_null());
}

TEST_F(FirebaseClientTest, PathsFollowTheCollectionRule) {
  hv::FirebaseClient client;
  client.ensureSignedIn();
  const std::string room = hv::randomHex(32);
  client.getDocument("devices/123456789");
  client.getDocument(room);
  client.getDocument(room + "/signal/connection");
  const std::string base =
      "/v1/projects/" + hv::cloudConfig().project + "/databases/(default)/documents/projects/Halvio/";
  const auto requests = cloud().recentRequests();
  // Request 0 is the sign-up, and the three reads follow in order.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1]["target"], base + "devices/123456789");
  EXPECT_EQ(requests[2]["target"], base + "invitations/" + room);
  EXPECT_EQ(requests[3]["target"], base + "invitations/" + room + "/signal/connection");
  EXPECT_EQ(hv::documentBase(), "https://" + hv::cloudConfig().documentHost + base.substr(0));
}

TEST_F(FirebaseClientTest, PathThatCouldLeaveItsCollectionIsRefusedWithoutTraffic) {
  hv::FirebaseClient client;
  // Each path could escape its collection or is malformed: parent steps, empty segments, a
  // trailing slash, an empty path, an encoded slash, a space, or a query or fragment. Each is
  // refused with the same text.
  for (const char* path : {"../accounts", "a//b", "devices/", "", "room/../../x", "a%2Fb", "a b", "devices/1?x#y/.."})
    EXPECT_THAT([&] { client.getDocument(path); }, ThrowsMessage<std::runtime_error>(StrEq("Belge yolu geçersiz.")))
        << path;
  // The refusals happen before any traffic, including the sign-up.
  EXPECT_EQ(cloud().count("total"), 0);
}

TEST_F(FirebaseClientTest, DeleteAccountSendsNothingForDeviceOrUnsignedClients) {
  hv::FirebaseClient fresh;
  // A client that never signed in, and a device-bound one, send no deletion request.
  fresh.deleteAccount();
  hv::FirebaseClient device;
  device.ensureSignedIn();
  device.deviceBound = true;
  device.deleteAccount();
  EXPECT_EQ(cloud().count("accountDelete"), 0);
}

TEST_F(FirebaseClientTest, DeletedAccountLosesItsTokens) {
  hv::FirebaseClient client;
  client.ensureSignedIn();
  // The copy holds the same ID and refresh tokens. After the deletion, both tokens are refused:
  // 401 for the ID token and 400 for the refresh.
  auto copy = client;
  client.deleteAccount();
  EXPECT_EQ(cloud().count("accountDelete"), 1);
  EXPECT_THAT([&] { copy.getDocument("devices/" + deviceId(12)); },
              ThrowsMessage<std::runtime_error>(StartsWith("Firebase / HTTPS: HTTP 401")));
  copy.expiry = 0;
  EXPECT_THAT([&] { copy.getDocument("devices/" + deviceId(12)); },
              ThrowsMessage<std::runtime_error>(StrEq("Firebase / HTTPS: HTTP 400 \u00B7 INVALID_REFRESH_TOKEN")));
  EXPECT_EQ(cloud().count("signUp"), 1);
}

TEST_F(FirebaseClientTest, FailedDeletionIsSilent) {
  hv::FirebaseClient client;
  client.idToken = "expired-or-forged";
  // The deletion request is still sent once, and its failure is swallowed.
  EXPECT_NO_THROW(client.deleteAccount());
  EXPECT_EQ(cloud().count("accountDelete"), 1);
}

TEST(TypedValues, TimestampIsUtcWholeSeconds) {
  const auto value = hv::timestampValue(45);
  ASSERT_EQ(value.size(), 1u);
  const auto text = value.at("timestampValue").get<std::string>();
  // Twenty characters in the form YYYY-MM-DDThh:mm:ssZ: UTC with whole seconds and no fraction.
  EXPECT_EQ(text.size(), 20u);
  EXPECT_EQ(text.back(), 'Z');
  EXPECT_TRUE(hv::isFuture(text));
  EXPECT_EQ(hv::stringValue("ğ"), (nlohmann::json{{"stringValue", "ğ"}}));
}

}  // namespace
