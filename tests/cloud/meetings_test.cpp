// The meeting function against the real back end over HTTPS on loopback:
// its refusals, the room limit, signals delivered once, client ids bound to
// their account, members and rooms timing out on the back end's clock, the
// screen owner, and invitations that reach only the caller's contacts.
#include <gmock/gmock.h>

#include "cloud_test.h"
#include "cloud/firebase_client.h"
#include "google_users.h"

using hv::test::GoogleUser;
using hv::test::meetingFailure;
using hv::test::meetingReply;
using hv::test::signInAs;
using nlohmann::json;

namespace {

// Every test gets two newly registered accounts, so rooms, contacts and notifications left over
// from other tests cannot reach them.
class MeetingsTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    ali_ = hv::test::newGoogleUser(cloud(), "Ali Toplantı");
    ayse_ = hv::test::newGoogleUser(cloud(), "Ayşe Toplantı");
  }
  // Sets "action" on the copy of `extra`, signs in as `user` and returns the room code from the
  // reply; a refusal throws.
  std::string create(const GoogleUser& user, json extra = json::object()) {
    extra["action"] = "create";
    return meetingReply(&user, extra).at("room").get<std::string>();
  }
  // Sets action, client and room in the copied `extra`, overwriting any of those keys already
  // there, then makes the call as `user`.
  json call(const GoogleUser& user, const std::string& action, const std::string& client, const std::string& room,
            json extra = json::object()) {
    extra["action"] = action;
    extra["client"] = client;
    extra["room"] = room;
    return meetingReply(&user, extra);
  }
  // The same request as call(), but it returns the refusal text, or "" when the call succeeds.
  std::string fails(const GoogleUser& user, const std::string& action, const std::string& client,
                    const std::string& room, json extra = json::object()) {
    extra["action"] = action;
    extra["client"] = client;
    extra["room"] = room;
    return meetingFailure(&user, extra);
  }
  void advance(long long seconds) { cloud().control("POST", "/control/clock", {{"advanceSeconds", seconds}}); }
  // Client ids are global: each test gets its own.
  std::string id(const std::string& name) { return name + "-" + hv::randomHex(6); }

  GoogleUser ali_;
  GoogleUser ayse_;
};

TEST_F(MeetingsTest, CreateMakesARoomCodeAndCutsTheTitle) {
  const std::string room = create(ali_);
  // A room code is 24 lower-case hex characters.
  EXPECT_THAT(room, testing::MatchesRegex("[0-9a-f]{24}"));
  EXPECT_NE(create(ali_), room);
  std::string title;
  // Each "ş" is one UTF-16 unit and two UTF-8 bytes, so 119 of them use 119 of the 120 units.
  for (int i = 0; i < 119; ++i) title += "ş";
  title += "😀";  // two UTF-16 units: over 120 it goes whole
  const std::string cut = create(ali_, {{"title", title}, {"conversation", "c-1"}});
  const std::string a = id("a");
  // The emoji would make 121 units, so it is dropped whole rather than split: what is left is 119
  // "ş", 238 bytes, which is what substr(0, 119 * 2) takes.
  EXPECT_EQ(call(ali_, "join", a, cut)["title"], title.substr(0, 119 * 2));
  // A room created without a title gets the default one.
  EXPECT_EQ(call(ali_, "join", id("b"), create(ali_))["title"], "Görüşme");
}

TEST_F(MeetingsTest, Refusals) {
  const std::string room = create(ali_);
  const std::string a = id("a");
  call(ali_, "join", a, room);
  // A null user calls signed out. The two 24-character rooms are well formed but unknown, and the
  // upper-case one shows that upper case is reported as not found rather than as invalid.
  struct Case {
    const GoogleUser* user;
    json data;
    const char* text;
  } const cases[] = {
      {nullptr, {{"action", "create"}}, "GOOGLE_LOGIN_REQUIRED"},
      {nullptr, {{"action", "join"}, {"client", a}, {"room", room}}, "GOOGLE_LOGIN_REQUIRED"},
      {&ali_, {{"action", "join"}, {"client", id("x")}, {"room", std::string(24, 'a')}}, "Görüşme bulunamadı."},
      {&ali_, {{"action", "join"}, {"client", id("x")}, {"room", "ABCDEF0123456789abcdef01"}}, "Görüşme bulunamadı."},
      {&ali_, {{"action", "join"}, {"client", "bad id!"}, {"room", room}}, "İstek geçersiz."},
      {&ali_, {{"action", "join"}, {"room", room}}, "İstek geçersiz."},
      {&ali_, {{"action", "poll"}, {"client", id("x")}, {"room", room}}, "Bu görüşmenin katılımcısı değilsiniz."},
      {&ayse_, {{"action", "poll"}, {"client", a}, {"room", room}}, "Bu istemci kimliği başka bir hesaba ait."},
      {&ali_, {{"action", "signal"}, {"client", a}, {"room", room}, {"to", "nobody"}, {"payload", json::object()}},
       "Alıcı görüşmede değil."},
      {&ali_, {{"action", "dance"}}, "Bilinmeyen görüşme işlemi."},
      {&ali_, {{"action", "create"}, {"title", 5}}, "İstek geçersiz."},
      {&ali_, {{"action", "invite"}, {"client", a}, {"room", room}, {"members", json::array({1})}}, "İstek geçersiz."},
      {&ali_, {{"action", "invite"}, {"client", a}, {"room", room}, {"members", json(std::vector<std::string>(65, "u"))}},
       "En fazla 64 kişi davet edilebilir."},
  };
  // Each case is made as its own account, so the signed-in account changes between cases.
  for (const auto& c : cases) EXPECT_EQ(meetingFailure(c.user, c.data), c.text) << c.data.dump();
  // A newly made account has empty contact, group, conversation and blocked lists.
  EXPECT_EQ(meetingReply(&ali_, {{"action", "contacts"}}), (json{{"contacts", json::array()},
                                                           {"groups", json::array()},
                                                           {"conversations", json::array()},
                                                           {"blocked", json::array()}}));
}

TEST_F(MeetingsTest, JoinReplyIsTheRoomStateWithTheRoomAndProfileNames) {
  const std::string room = create(ali_, {{"title", "Ekip"}});
  const std::string a = id("a"), b = id("b");
  call(ali_, "join", a, room);
  const json state = call(ayse_, "join", b, room);
  EXPECT_EQ(state["room"], room);
  EXPECT_EQ(state["title"], "Ekip");
  // The join reply reports the member limit of 8.
  EXPECT_EQ(state["limit"], 8);
  EXPECT_EQ(state["screenOwner"], "");
  EXPECT_EQ(state["signals"], json::array());
  EXPECT_EQ(state["members"][a]["name"], "Ali Toplantı");
  EXPECT_EQ(state["members"][b]["name"], "Ayşe Toplantı");
  // The photoURL key is present even for an account made without a photo.
  EXPECT_TRUE(state["members"][b].contains("photoURL"));
  EXPECT_EQ(state["members"].size(), 2u);
  // A join again is no second member.
  EXPECT_EQ(call(ayse_, "join", b, room)["members"].size(), 2u);
}

TEST_F(MeetingsTest, EightMembersAndTheNinthIsRefused) {
  const std::string room = create(ali_);
  // Eight joins alternate between the two accounts, filling the room to its limit.
  for (int i = 0; i < 8; ++i) call(i % 2 ? ayse_ : ali_, "join", id("m" + std::to_string(i)), room);
  EXPECT_EQ(fails(ayse_, "join", id("ninth"), room), "Görüşme dolu (en fazla 8 kişi).");
  const std::string leaving = id("l");
  // Once one leaves there is room again.
  const std::string other = create(ali_);
  for (int i = 0; i < 7; ++i) call(ali_, "join", id("o" + std::to_string(i)), other);
  call(ali_, "join", leaving, other);
  // With eight members in `other`, another join is refused, whatever the text.
  EXPECT_NE(fails(ali_, "join", id("p"), other), "");
  // After one member leaves, the join at the next line must succeed.
  call(ali_, "leave", leaving, other);
  EXPECT_EQ(fails(ali_, "join", id("q"), other), "");
}

TEST_F(MeetingsTest, ASignalIsDeliveredOnceToItsRecipientOnly) {
  const std::string room = create(ali_);
  const std::string a = id("a"), b = id("b"), c = id("c");
  call(ali_, "join", a, room);
  call(ayse_, "join", b, room);
  call(ayse_, "join", c, room);
  const json payload = {{"description", {{"type", "offer"}, {"sdp", "v=0"}}}, {"media", {{"mic", true}}}};
  // Two signals are queued from a to b.
  call(ali_, "signal", a, room, {{"to", b}, {"payload", payload}});
  call(ali_, "signal", a, room, {{"to", b}, {"payload", {{"candidates", json::array()}}}});
  // c shares b's account but gets nothing: signals go to a client id, not to an account.
  EXPECT_EQ(call(ayse_, "poll", c, room)["signals"], json::array());
  const json first = call(ayse_, "poll", b, room)["signals"];
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]["from"], a);
  EXPECT_EQ(first[0]["payload"], payload);
  // Each signal has its own id, so a receiver can tell two of them apart.
  EXPECT_NE(first[0]["id"], first[1]["id"]);
  EXPECT_EQ(call(ayse_, "poll", b, room)["signals"], json::array());

  // A payload must be a JSON object; a string is refused as an invalid request.
  EXPECT_EQ(fails(ali_, "signal", a, room, {{"to", b}, {"payload", "text"}}), "İstek geçersiz.");
  // A payload holding 64 KiB of text is over the signal size limit.
  EXPECT_EQ(fails(ali_, "signal", a, room, {{"to", b}, {"payload", {{"x", std::string(64 * 1024, 'x')}}}}),
            "Sinyal çok büyük.");
  for (int i = 0; i < 256; ++i) call(ali_, "signal", a, room, {{"to", c}, {"payload", {{"n", i}}}});
  EXPECT_EQ(fails(ali_, "signal", a, room, {{"to", c}, {"payload", {{"n", 256}}}}),
            "Alıcının bekleyen sinyali çok fazla.");
  EXPECT_EQ(call(ayse_, "poll", c, room)["signals"].size(), 256u);

  // Leaving drops what the leaver sent and what waited for it.
  call(ali_, "signal", a, room, {{"to", b}, {"payload", {{"n", 1}}}});
  call(ayse_, "signal", c, room, {{"to", a}, {"payload", {{"n", 2}}}});
  // At a's leave, a's pending signal to b and c's pending signal to a are both dropped.
  call(ali_, "leave", a, room);
  EXPECT_EQ(call(ayse_, "poll", b, room)["signals"], json::array());
  // Rejoining with the same client id starts with no pending signals.
  EXPECT_EQ(call(ali_, "join", a, room)["signals"], json::array());
}

TEST_F(MeetingsTest, AnotherAccountsClientIsRefusedEverywhere) {
  const std::string room = create(ali_);
  const std::string a = id("a");
  call(ali_, "join", a, room);
  // Every action that names a client is refused when the id belongs to another account, leave and
  // stop-screen included.
  for (const char* action : {"join", "poll", "leave", "share-screen", "stop-screen"})
    EXPECT_EQ(fails(ayse_, action, a, room), "Bu istemci kimliği başka bir hesaba ait.") << action;
  // Ayşe's leave with a's id did nothing: a is still the only member.
  EXPECT_EQ(call(ali_, "poll", a, room)["members"].size(), 1u);
}

TEST_F(MeetingsTest, SilentMembersLeaveAfterFifteenSecondsAndEmptyRoomsEndAfterTenMinutes) {
  const std::string room = create(ali_);
  const std::string a = id("a"), b = id("b");
  call(ali_, "join", a, room);
  call(ayse_, "join", b, room);
  call(ali_, "share-screen", a, room);
  advance(10);
  call(ayse_, "poll", b, room);
  // At this point a has been silent for 16 s, over the 15 s limit, while b polled 6 s ago.
  advance(6);  // a silent for 16 s, b for 6 s
  const json state = call(ayse_, "poll", b, room);
  EXPECT_FALSE(state["members"].contains(a));
  // Removing a silent member also clears the screen it owned.
  EXPECT_EQ(state["screenOwner"], "");
  EXPECT_EQ(fails(ali_, "poll", a, room), "Bu görüşmenin katılımcısı değilsiniz.");

  call(ayse_, "leave", b, room);
  // b has left, so the room is empty; 9 min 50 s is still under the 10 minutes after which an
  // empty room ends.
  advance(9 * 60 + 50);
  EXPECT_EQ(call(ali_, "join", a, room)["members"].size(), 1u);  // still there: rejoined before its end
  call(ali_, "leave", a, room);
  // A full 10 minutes with nobody in the room ends it.
  advance(10 * 60);
  EXPECT_EQ(fails(ali_, "join", a, room), "Görüşme bulunamadı.");
  // A room nobody joins ends as well.
  const std::string unused = create(ali_);
  // The room was never joined, and it too is gone after 10 minutes.
  advance(10 * 60);
  EXPECT_EQ(fails(ali_, "join", a, unused), "Görüşme bulunamadı.");
}

TEST_F(MeetingsTest, ScreenOwnerIsReplacedAndStoppedOnlyByItsOwner) {
  const std::string room = create(ali_);
  const std::string a = id("a"), b = id("b");
  call(ali_, "join", a, room);
  call(ayse_, "join", b, room);
  call(ali_, "share-screen", a, room);
  EXPECT_EQ(call(ayse_, "poll", b, room)["screenOwner"], a);
  // Only the owner can stop the screen: b's stop leaves a as owner.
  call(ayse_, "stop-screen", b, room);
  EXPECT_EQ(call(ayse_, "poll", b, room)["screenOwner"], a);
  // A share by another member takes the screen over from the current owner.
  call(ayse_, "share-screen", b, room);
  EXPECT_EQ(call(ali_, "poll", a, room)["screenOwner"], b);
  call(ali_, "stop-screen", a, room);
  EXPECT_EQ(call(ali_, "poll", a, room)["screenOwner"], b);
  call(ayse_, "stop-screen", b, room);
  EXPECT_EQ(call(ali_, "poll", a, room)["screenOwner"], "");
  call(ayse_, "share-screen", b, room);
  // Leaving while owning the screen clears it.
  call(ayse_, "leave", b, room);
  EXPECT_EQ(call(ali_, "poll", a, room)["screenOwner"], "");
}

TEST_F(MeetingsTest, InvitationsReachOnlyTheCallersContacts) {
  const GoogleUser cem = hv::test::newGoogleUser(cloud(), "Cem Yabancı");
  // Ali gets Ayşe as a contact; Cem is never added, so he is no contact of Ali's.
  cloud().control("POST", "/control/contact", {{"owner", ali_.uid}, {"contact", ayse_.email}});
  const std::string room = create(ali_, {{"title", "Haftalık"}});
  const std::string a = id("a");
  call(ali_, "join", a, room);
  // The list holds a duplicate of Ayşe, a non-contact, the caller himself and an unknown uid; only
  // Ayşe may get an invitation, and only one.
  call(ali_, "invite", a, room, {{"members", {ayse_.uid, cem.uid, ayse_.uid, ali_.uid, "nobody"}}});
  // signInAs switches this process's account, so the next callAccount reads Ayşe's profile.
  signInAs(&ayse_);
  const json list = hv::callAccount({{"action", "profile"}}).at("notifications");
  ASSERT_EQ(list.size(), 1u) << list.dump();
  // The notification id is made from the room code.
  EXPECT_EQ(list[0]["id"], "meeting-" + room);
  EXPECT_EQ(list[0]["kind"], "meeting");
  EXPECT_EQ(list[0]["groupName"], "Haftalık");
  EXPECT_EQ(list[0]["room"], room);
  signInAs(&cem);
  // Cem is not Ali's contact, so he gets no invitation.
  EXPECT_EQ(hv::callAccount({{"action", "profile"}}).at("notifications"), json::array());
  signInAs(&ali_);
  // Ali does not invite himself.
  EXPECT_EQ(hv::callAccount({{"action", "profile"}}).at("notifications"), json::array());
  // Ayşe is no member: she cannot invite into the room.
  EXPECT_EQ(fails(ayse_, "invite", id("b"), room, {{"members", {ali_.uid}}}), "Bu görüşmenin katılımcısı değilsiniz.");
}

// A blocked account is refused by every function and by the document
// database with the same text; only its profile answers, saying it is
// blocked, and its support form (tested with the support tickets).
TEST_F(MeetingsTest, ABlockedAccountIsRefusedEverywhere) {
  // Ali's client joins before the block, so the poll and chatSend requests below name a member of
  // the room.
  const std::string room = create(ali_);
  const std::string client = id("a");
  call(ali_, "join", client, room);
  hv::test::setBlocked(cloud(), ali_, true);
  // The destructor unblocks Ali through CloudServer::shared() even if an ASSERT or an exception
  // ends the test early.
  struct Unblock {
    ~Unblock() { hv::test::setBlocked(hv::test::CloudServer::shared(), user, false); }
    const GoogleUser& user;
  } unblock{ali_};
  const std::string blocked = "Hesabınız yönetici tarafından engellendi.";
  // Meeting-function actions, each refused with the same block text.
  for (const json& request : {json{{"action", "create"}},
                              json{{"action", "poll"}, {"client", client}, {"room", room}},
                              json{{"action", "chatSend"}, {"client", client}, {"room", room}, {"text", "selam"}},
                              json{{"action", "contacts"}},
                              json{{"action", "addContact"}, {"email", ayse_.email}},
                              json{{"action", "messengerOpen"}, {"person", ayse_.uid}}})
    EXPECT_EQ(meetingFailure(&ali_, request), blocked) << request.dump();
  // Account-function actions refused with the same text.
  for (const json& request : {json{{"action", "readNotification"}, {"id", "x"}},
                              json{{"action", "deleteNotification"}, {"id", "x"}},
                              json{{"action", "reserve"}, {"deviceId", "123456789"}}})
    EXPECT_EQ(hv::test::accountFailure(ali_, request), blocked) << request.dump();
  // A document client set up by hand with Ali's ID token and an expiry one full token lifetime
  // ahead, so the document database sees the blocked account's token.
  hv::FirebaseClient documents;
  documents.deviceBound = true;
  documents.idToken = ali_.token;
  documents.expiry = hv::monotonicNow() + hv::idTokenLifetimeNs;
  // The document database refuses the blocked token with HTTP 403.
  EXPECT_THAT([&] { documents.getDocument("devices/123456789"); },
              testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr("403")));
  // The profile still answers, and it reports the account as blocked.
  EXPECT_EQ(hv::test::accountReply(ali_, {{"action", "profile"}})["profile"]["blocked"], true);
}

// A call with one person is titled with that person's name (a double tap
// on them): their invitation names the caller, never themselves.
TEST_F(MeetingsTest, APersonsInvitationNamesTheCallerNotThemselves) {
  cloud().control("POST", "/control/contact", {{"owner", ali_.uid}, {"contact", ayse_.email}});
  // The title is Ayşe's own name, as for a call with one person.
  const std::string room = create(ali_, {{"title", ayse_.name}});
  const std::string a = id("a");
  call(ali_, "join", a, room);
  call(ali_, "invite", a, room, {{"members", {ayse_.uid}}});
  signInAs(&ayse_);
  const json list = hv::callAccount({{"action", "profile"}}).at("notifications");
  ASSERT_EQ(list.size(), 1u) << list.dump();
  // Ayşe's invitation carries Ali's name, not the title that names her.
  EXPECT_EQ(list[0]["groupName"], ali_.name);
  EXPECT_EQ(list[0]["room"], room);
}

// "Görüntülü ara" in a chat makes a room carrying the conversation: the
// other person of that conversation is rung as from the meetings page. A
// conversation the caller has no part in rings nobody.
TEST_F(MeetingsTest, ACallFromAChatInvitesTheOtherPersonOfTheConversation) {
  cloud().control("POST", "/control/contact", {{"owner", ali_.uid}, {"contact", ayse_.email}});
  // Opening the messenger with Ayşe gives the conversation the room will carry.
  const std::string conversation =
      meetingReply(&ali_, {{"action", "messengerOpen"}, {"person", ayse_.uid}}).at("conversation").get<std::string>();
  const GoogleUser cem = hv::test::newGoogleUser(cloud(), "Cem Toplantı");
  // Cem has no part in that conversation, so his room rings nobody.
  const std::string stranger = create(cem, {{"title", ayse_.name}, {"conversation", conversation}});
  signInAs(&ayse_);
  EXPECT_EQ(hv::callAccount({{"action", "profile"}}).at("notifications"), json::array());

  // Ali is part of the conversation, so creating the room rings Ayşe, with no invite call at all.
  const std::string room = create(ali_, {{"title", ayse_.name}, {"conversation", conversation}});
  signInAs(&ayse_);
  const json list = hv::callAccount({{"action", "profile"}}).at("notifications");
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["kind"], "meeting");
  EXPECT_EQ(list[0]["room"], room);
  // As with an invitation, the ringing one names the caller.
  EXPECT_EQ(list[0]["groupName"], ali_.name);
  EXPECT_EQ(list[0]["read"], false);
  signInAs(&ali_);
  // The caller is not rung himself.
  EXPECT_EQ(hv::callAccount({{"action", "profile"}}).at("notifications"), json::array());
  EXPECT_NE(stranger, room);
}

TEST_F(MeetingsTest, AnInvitationToACallThatEndedIsReadAndSaysSo) {
  cloud().control("POST", "/control/contact", {{"owner", ali_.uid}, {"contact", ayse_.email}});
  const std::string room = create(ali_, {{"title", "Kısa"}});
  const std::string a = id("a");
  call(ali_, "join", a, room);
  call(ali_, "invite", a, room, {{"members", {ayse_.uid}}});
  signInAs(&ayse_);
  json list = hv::callAccount({{"action", "profile"}}).at("notifications");
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["read"], false);
  EXPECT_FALSE(list[0].contains("ended"));
  // The last one leaves: the call is over.
  call(ali_, "leave", a, room);
  signInAs(&ayse_);
  list = hv::callAccount({{"action", "profile"}}).at("notifications");
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["read"], true);
  // Once the room has no members, the invitation is marked read and ended.
  EXPECT_EQ(list[0]["ended"], true);
  // A new call in the room invites afresh.
  const std::string b = id("b");
  call(ali_, "join", b, room);
  // advance(1) puts this invitation one second later on the back end's clock than the call that
  // ended, and advance(-1) sets the clock back again.
  advance(1);
  call(ali_, "invite", b, room, {{"members", {ayse_.uid}}});
  advance(-1);
  signInAs(&ayse_);
  list = hv::callAccount({{"action", "profile"}}).at("notifications");
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["read"], false);
  // The new call replaces the ended invitation: still one item, now unread and without the ended
  // mark.
  EXPECT_FALSE(list[0].contains("ended"));
  // Leaves the room so that this test leaves no member behind.
  call(ali_, "leave", b, room);
}


}  // namespace
