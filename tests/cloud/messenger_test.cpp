// The messenger of the meeting function against the real back end over
// HTTPS on loopback, through the core's own client (and so its 262,144-byte
// reply cap): conversations between accounts A, B and C, what arrives and how
// exactly, deleting and forwarding, blocks, the keep-newest rules, the send
// rate, the room chat of a meeting, and refusals that leave the server alive.
#include <gmock/gmock.h>

#include "cloud_test.h"
#include "google_users.h"

using hv::test::GoogleUser;
using hv::test::meetingFailure;
using hv::test::meetingReply;
using hv::test::signInAs;
using nlohmann::json;

namespace {

// Every byte value, zeros included, in an order no codec mistake keeps.
hv::Bytes fileOf(std::size_t size, unsigned seed = 1) {
  // Same size and seed give the same bytes, so a test can rebuild the expected content after a
  // round trip instead of keeping a copy.
  hv::Bytes bytes(size);
  // Multiplying the seed gives seeds 1, 2, 3 far-apart starting states, so files made with
  // different seeds differ from their first bytes.
  std::uint32_t state = seed * 2654435761u;
  for (auto& byte : bytes) {
    // Linear congruential step modulo 2^32 through unsigned wraparound; each byte comes from the
    // top eight bits because the low bits of such a step repeat with a short period.
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

// Every test starts with three fresh Google accounts; the helpers wrap control calls (contacts,
// blocks, the server clock) and meeting-function actions so each test reads as a conversation
// between A, B and C.
class MessengerTest : public CloudTest {
 protected:
  void SetUp() override {
    // The base setup runs first because the accounts are created through cloud().
    CloudTest::SetUp();
    a_ = hv::test::newGoogleUser(cloud(), "Ada Mesaj");
    b_ = hv::test::newGoogleUser(cloud(), "Bora Mesaj");
    c_ = hv::test::newGoogleUser(cloud(), "Cem Mesaj");
  }
  // Contacts are one-way: B can answer A without A being in B's contacts, as the first test shows.
  void contact(const GoogleUser& owner, const GoogleUser& other) {
    cloud().control("POST", "/control/contact", {{"owner", owner.uid}, {"contact", other.uid}});
  }
  void block(const GoogleUser& blocker, const GoogleUser& blocked) {
    cloud().control("POST", "/control/block", {{"blocker", blocker.uid}, {"blocked", blocked.uid}});
  }
  // Moves the back end's clock instead of sleeping, which is how tests leave a rate-limit minute
  // behind.
  void advance(long long seconds) { cloud().control("POST", "/control/clock", {{"advanceSeconds", seconds}}); }
  // A's conversation with B, B being A's contact.
  std::string conversation(const GoogleUser& from, const GoogleUser& to) {
    // The contact is added first because opening a conversation with a non-contact is refused, as
    // the Refusals case for C shows.
    contact(from, to);
    return open(from, to);
  }
  std::string open(const GoogleUser& from, const GoogleUser& to) {
    return meetingReply(&from, {{"action", "messengerOpen"}, {"person", to.uid}}).at("conversation").get<std::string>();
  }
  void send(const GoogleUser& user, const std::string& id, const std::string& kind, const std::string& value,
            const std::string& name = "") {
    // The name field is sent on every kind, empty unless given; the server keeps only its last
    // path part.
    meetingReply(&user, {{"action", "messengerSend"},
                    {"conversation", id},
                    {"kind", kind},
                    {"value", value},
                    {"name", name}});
  }
  json poll(const GoogleUser& user, const std::string& id) {
    return meetingReply(&user, {{"action", "messengerPoll"}, {"conversation", id}}).at("messages");
  }
  json conversations(const GoogleUser& user) {
    return meetingReply(&user, {{"action", "contacts"}}).at("conversations");
  }
  json notifications(const GoogleUser& user) {
    // Notifications come from the account's profile call, not the meeting function, so the user is
    // signed in before the call.
    signInAs(&user);
    return hv::callAccount({{"action", "profile"}}).at("notifications");
  }
  std::string remove(const GoogleUser& user, const std::string& id, const json& ids, const std::string& scope) {
    // Both helpers return the failure text, and callers compare it with the empty string when they
    // expect success.
    return meetingFailure(&user, {{"action", "messengerDelete"}, {"conversation", id}, {"ids", ids}, {"scope", scope}});
  }
  std::string forward(const GoogleUser& user, const std::string& to, const std::string& from, const json& message) {
    return meetingFailure(&user, {{"action", "messengerForward"}, {"conversation", to}, {"source", from}, {"message", message}});
  }
  // n texts "<prefix>0".."<prefix>n-1", moving the clock on before the rate limit bites.
  void sendMany(const GoogleUser& user, const std::string& id, int n, const std::string& prefix) {
    for (int i = 0; i < n; ++i) {
      // Advancing 61 s before every 60th send keeps each minute at 60 sends: sends 0 to 59 fall in
      // the first minute, 60 to 119 in the next, and so on.
      if (i > 0 && i % 60 == 0) advance(61);
      send(user, id, "text", prefix + std::to_string(i));
    }
    // The last advance leaves the caller with a fresh minute for whatever the test sends next.
    advance(61);
  }
  static std::vector<std::string> values(const json& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.at("value").get<std::string>());
    return out;
  }

  GoogleUser a_, b_, c_;
};

TEST_F(MessengerTest, TextStickerAndFileArriveExactlyWithOneUnreadNotification) {
  const std::string id = conversation(a_, b_);
  // Conversation ids are 24 lowercase hex digits.
  EXPECT_THAT(id, testing::MatchesRegex("[0-9a-f]{24}"));
  // Opening again returns the existing conversation rather than making a new one.
  EXPECT_EQ(open(a_, b_), id);
  // Opened but silent: only in the opener's list.
  EXPECT_EQ(conversations(a_), (json::array({{{"id", b_.uid}, {"conversation", id}, {"name", "Bora Mesaj"},
                                               {"photoURL", ""}}})));
  EXPECT_EQ(conversations(b_), json::array());

  // An emoji, a newline and trailing spaces check that text is neither trimmed nor re-encoded on
  // the way through.
  const std::string text = "Merhaba 👋\nnasılsın?  ";
  // 131,072 bytes is exactly 128 KiB, the largest file accepted; one byte more is refused in
  // Refusals.
  const hv::Bytes file = fileOf(131072);
  send(a_, id, "text", text);
  send(a_, id, "sticker", "wave");
  send(a_, id, "file", hv::base64Encode(file), "../../rapor.bin");

  const json seen = poll(b_, id);
  // The dump is cut to 500 characters so a failure does not print the file's 174,764 base64
  // characters.
  ASSERT_EQ(seen.size(), 3u) << seen.dump().substr(0, 500);
  EXPECT_EQ(seen[0]["kind"], "text");
  EXPECT_EQ(seen[0]["value"], text);
  EXPECT_EQ(seen[1]["kind"], "sticker");
  EXPECT_EQ(seen[1]["value"], "wave");
  EXPECT_EQ(seen[2]["kind"], "file");
  EXPECT_EQ(seen[2]["name"], "rapor.bin");
  EXPECT_EQ(hv::base64Decode(seen[2]["value"].get<std::string>()), file);
  for (const auto& m : seen) {
    EXPECT_EQ(m["senderName"], "Ada Mesaj");
    EXPECT_EQ(m["mine"], false);
    EXPECT_EQ(m["deleted"], false);
  }
  // Message ids are decimal strings that grow in send order.
  EXPECT_LT(std::stoll(seen[0]["id"].get<std::string>()), std::stoll(seen[2]["id"].get<std::string>()));
  for (const auto& m : poll(a_, id)) EXPECT_EQ(m["mine"], true);

  // The first message put the conversation into B's list too.
  ASSERT_EQ(conversations(b_).size(), 1u);
  EXPECT_EQ(conversations(b_)[0]["id"], a_.uid);
  EXPECT_EQ(conversations(b_)[0]["conversation"], id);
  json unread = json::array();
  // Only messenger notifications are counted; three messages from A produce one unread entry for
  // B.
  for (const auto& n : notifications(b_))
    if (n["kind"] == "messenger") unread.push_back(n);
  ASSERT_EQ(unread.size(), 1u) << unread.dump();
  EXPECT_EQ(unread[0]["read"], false);
  EXPECT_EQ(unread[0]["message"], "Ada Mesaj size mesaj gönderdi.");
  // The sender gets no notification of its own messages.
  EXPECT_EQ(notifications(a_), json::array());

  // B, who has no contacts, may open the conversation A started.
  EXPECT_EQ(open(b_, a_), id);
  send(b_, id, "text", "iyiyim");
  EXPECT_EQ(poll(a_, id).back()["senderName"], "Bora Mesaj");

  // C is no participant of anything.
  for (const json& data : {json{{"action", "messengerPoll"}, {"conversation", id}},
                           json{{"action", "messengerSend"}, {"conversation", id}, {"kind", "text"}, {"value", "x"}},
                           json{{"action", "messengerDelete"}, {"conversation", id}, {"ids", {"1"}}, {"scope", "self"}},
                           json{{"action", "messengerForward"}, {"conversation", id}, {"source", id}, {"message", "1"}}})
    EXPECT_EQ(meetingFailure(&c_, data), "Sohbet bulunamadı.") << data.dump();
  // C has neither A as a contact nor a conversation A started with C, so opening is refused.
  EXPECT_EQ(meetingFailure(&c_, {{"action", "messengerOpen"}, {"person", a_.uid}}), "Kişi bulunamadı.");
}

TEST_F(MessengerTest, Refusals) {
  const std::string id = conversation(a_, b_);
  send(b_, id, "text", "B yazdı");
  // B's message id, used below where A tries to delete another person's message.
  const std::string theirs = poll(a_, id)[0]["id"];
  // Builds a messengerSend body for this conversation from the extra fields.
  const auto sendData = [&](json extra) {
    extra["action"] = "messengerSend";
    extra["conversation"] = id;
    return extra;
  };
  // 4001 units is one over the 4000-unit text limit; the limit counts UTF-16 units, so 3999
  // letters plus an emoji (two units) is also refused while 3998 plus an emoji is accepted.
  std::string units4001(4001, 'a');
  // A null user sends with nobody signed in; an empty file value is refused with the size message
  // rather than as invalid, and malformed base64 (wrong characters, length, padding or a trailing
  // newline) is refused as invalid.
  struct Case {
    const GoogleUser* user;
    json data;
    const char* text;
  } const cases[] = {
      {nullptr, {{"action", "messengerPoll"}, {"conversation", id}}, "GOOGLE_LOGIN_REQUIRED"},
      {&a_, {{"action", "messengerOpen"}}, "Kişi bulunamadı."},
      {&a_, {{"action", "messengerOpen"}, {"person", a_.uid}}, "Kişi bulunamadı."},
      {&a_, {{"action", "messengerOpen"}, {"person", c_.uid}}, "Kişi bulunamadı."},
      {&a_, {{"action", "messengerOpen"}, {"person", "nobody"}}, "Kişi bulunamadı."},
      {&a_, {{"action", "messengerOpen"}, {"person", 5}}, "İstek geçersiz."},
      {&a_, {{"action", "messengerPoll"}, {"conversation", std::string(24, 'a')}}, "Sohbet bulunamadı."},
      {&a_, {{"action", "messengerPoll"}}, "Sohbet bulunamadı."},
      {&a_, sendData({{"kind", "video"}, {"value", "x"}}), "İstek geçersiz."},
      {&a_, sendData({{"value", "x"}}), "İstek geçersiz."},
      {&a_, sendData({{"kind", "text"}, {"value", ""}}), "İstek geçersiz."},
      {&a_, sendData({{"kind", "text"}, {"value", units4001}}), "İstek geçersiz."},
      {&a_, sendData({{"kind", "text"}, {"value", std::string(3999, 'a') + "😀"}}), "İstek geçersiz."},
      {&a_, sendData({{"kind", "text"}, {"value", 7}}), "İstek geçersiz."},
      {&a_, sendData({{"kind", "sticker"}, {"value", "dance"}}), "İstek geçersiz."},
      {&a_, sendData({{"kind", "file"}, {"value", "*AAA"}}), "İstek geçersiz."},
      {&a_, sendData({{"kind", "file"}, {"value", "AAA"}}), "İstek geçersiz."},
      {&a_, sendData({{"kind", "file"}, {"value", "AA==\n"}}), "İstek geçersiz."},
      {&a_, sendData({{"kind", "file"}, {"value", "AB=="}}), "İstek geçersiz."},
      {&a_, sendData({{"kind", "file"}, {"value", "A==="}}), "İstek geçersiz."},
      {&a_, sendData({{"kind", "file"}, {"value", "=AAA"}}), "İstek geçersiz."},
      {&a_, sendData({{"kind", "file"}, {"value", ""}}), "Dosya gönderimi için sınır 128 KB."},
      {&a_, sendData({{"kind", "file"}, {"value", hv::base64Encode(fileOf(131073))}}),
       "Dosya gönderimi için sınır 128 KB."},
      {&a_, {{"action", "messengerDelete"}, {"conversation", id}, {"ids", "1"}, {"scope", "self"}}, "İstek geçersiz."},
      {&a_, {{"action", "messengerDelete"}, {"conversation", id}, {"ids", {1}}, {"scope", "self"}}, "İstek geçersiz."},
      {&a_, {{"action", "messengerDelete"}, {"conversation", id}, {"ids", {theirs}}, {"scope", "all"}},
       "İstek geçersiz."},
      {&a_, {{"action", "messengerDelete"}, {"conversation", id}, {"ids", {theirs}}, {"scope", "everyone"}},
       "Yalnızca kendi mesajlarınızı herkesten silebilirsiniz."},
      {&a_, {{"action", "messengerForward"}, {"conversation", id}, {"source", id}, {"message", "999999999"}},
       "Mesaj bulunamadı."},
      {&a_, {{"action", "messengerForward"}, {"conversation", id}, {"source", id}}, "Mesaj bulunamadı."},
      {&a_, {{"action", "messengerForward"}, {"conversation", id}, {"source", std::string(24, 'b')}, {"message", theirs}},
       "Sohbet bulunamadı."},
  };
  // The dump is cut to 200 characters because one case carries a 131,073-byte file in base64.
  for (const auto& c : cases) EXPECT_EQ(meetingFailure(c.user, c.data), c.text) << c.data.dump().substr(0, 200);
  // Nothing of that was kept.
  EXPECT_EQ(values(poll(a_, id)), std::vector<std::string>{"B yazdı"});
  EXPECT_EQ(values(poll(b_, id)), std::vector<std::string>{"B yazdı"});

  // A body over the back end's 1 MiB request limit, and the server answers on.
  EXPECT_NE(meetingFailure(&a_, sendData({{"kind", "text"}, {"value", std::string(1 << 20, 'a')}})), "");
  EXPECT_EQ(poll(a_, id).size(), 1u);
}

TEST_F(MessengerTest, EdgesOfWhatIsAccepted) {
  const std::string id = conversation(a_, b_);
  // Exactly 4000 units are accepted, as are 3998 letters plus a two-unit emoji.
  send(a_, id, "text", std::string(4000, 'a'));
  send(a_, id, "text", std::string(3998, 'a') + "😀");
  // Whitespace-only text counts as non-empty and comes back unchanged.
  send(a_, id, "text", " \n");
  send(a_, id, "file", hv::base64Encode(fileOf(1)), "bir.bin");
  const json seen = poll(b_, id);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2]["value"], " \n");
  EXPECT_EQ(hv::base64Decode(seen[3]["value"].get<std::string>()), fileOf(1));

  // A file's name is cut to its last part and never names a folder.
  struct Name {
    std::string sent, kept;
  } const names[] = {
      {"../../x.txt", "x.txt"}, {"C:\\a\\b.txt", "b.txt"}, {"C:", "dosya"},        {"C:x.txt", "x.txt"},
      {"..", "dosya"},          {".", "dosya"},            {"", "dosya"},          {"a/..", "dosya"},
      {"a\tb.txt", "dosya"},    {std::string("a\0b", 3), "dosya"},                {"rapor ş.pdf", "rapor ş.pdf"},
      {std::string(300, 'n'), std::string(255, 'n')},
  };
  for (const auto& name : names) {
    // "AAAA" is valid base64 for three zero bytes; each send is checked through the newest message
    // B sees.
    send(a_, id, "file", "AAAA", name.sent);
    EXPECT_EQ(poll(b_, id).back()["name"], name.kept) << name.sent;
  }
  EXPECT_EQ(poll(b_, id).back()["value"], "AAAA");
}

TEST_F(MessengerTest, DeletingForEveryoneAndForOneself) {
  const std::string id = conversation(a_, b_);
  send(a_, id, "text", "A bir");
  send(b_, id, "text", "B bir");
  send(a_, id, "file", hv::base64Encode(fileOf(1000)), "gizli.txt");
  json list = poll(a_, id);
  ASSERT_EQ(list.size(), 3u);
  // Ids in send order: A's text, B's text, A's file.
  const std::string mine = list[0]["id"], theirs = list[1]["id"], file = list[2]["id"];

  // One message of B's among them: nothing is deleted.
  EXPECT_EQ(remove(a_, id, {mine, theirs}, "everyone"), "Yalnızca kendi mesajlarınızı herkesten silebilirsiniz.");
  EXPECT_EQ(values(poll(b_, id)), (std::vector<std::string>{"A bir", "B bir", hv::base64Encode(fileOf(1000))}));

  // Ids that name nothing here do not count against the caller.
  EXPECT_EQ(remove(a_, id, {file, mine, "999999999", "x"}, "everyone"), "");
  list = poll(b_, id);
  ASSERT_EQ(list.size(), 3u);
  // Deleted messages stay in the list as entries whose value and name are emptied.
  for (const int i : {0, 2}) {
    EXPECT_EQ(list[i]["deleted"], true);
    EXPECT_EQ(list[i]["value"], "");
    EXPECT_EQ(list[i]["name"], "");
  }
  // The kind survives deletion.
  EXPECT_EQ(list[2]["kind"], "file");
  EXPECT_EQ(list[1]["deleted"], false);
  // A message deleted for everyone cannot be forwarded by the other side either.
  EXPECT_EQ(forward(b_, id, id, file), "Mesaj bulunamadı.");

  // "self" hides B's message from A only; A cannot forward what it hid.
  EXPECT_EQ(remove(a_, id, {theirs}, "self"), "");
  EXPECT_EQ(poll(a_, id).size(), 2u);
  EXPECT_EQ(poll(b_, id).size(), 3u);
  EXPECT_EQ(forward(a_, id, id, theirs), "Mesaj bulunamadı.");
  EXPECT_EQ(forward(b_, id, id, theirs), "");
}

TEST_F(MessengerTest, ForwardCopiesAsTheCallersMessageUnderSendRules) {
  const std::string withB = conversation(a_, b_);
  const std::string withC = conversation(a_, c_);
  const hv::Bytes file = fileOf(5000, 3);
  send(b_, withB, "file", hv::base64Encode(file), "b.bin");
  // The file's id as seen by A, who is a participant of both conversations.
  const std::string source = poll(a_, withB)[0]["id"];
  // C can read the target but not the source.
  EXPECT_EQ(forward(c_, withC, withB, source), "Sohbet bulunamadı.");
  EXPECT_EQ(forward(a_, withC, withB, source), "");
  const json arrived = poll(c_, withC);
  ASSERT_EQ(arrived.size(), 1u);
  // The copy arrives as A's message, keeping the original name and bytes.
  EXPECT_EQ(arrived[0]["senderName"], "Ada Mesaj");
  EXPECT_EQ(arrived[0]["name"], "b.bin");
  EXPECT_EQ(hv::base64Decode(arrived[0]["value"].get<std::string>()), file);
  EXPECT_EQ(poll(a_, withC)[0]["mine"], true);
  // The forward put the conversation into C's list, as a first send does.
  EXPECT_EQ(conversations(c_)[0]["id"], a_.uid);
  // A's list: the latest active conversation first.
  const auto order = [&] {
    std::vector<std::string> ids;
    for (const auto& entry : conversations(a_)) ids.push_back(entry["conversation"]);
    return ids;
  };
  // The forward into withC was the latest activity, so withC comes first.
  EXPECT_EQ(order(), (std::vector<std::string>{withC, withB}));
  send(b_, withB, "sticker", "party");
  // B's sticker makes withB the latest again.
  EXPECT_EQ(order(), (std::vector<std::string>{withB, withC}));

  // C blocks A: neither a send nor a forward reaches C; C can still write.
  block(c_, a_);
  // C blocked A, so A's forward and A's send into withC are both refused, while C's send below
  // goes through.
  EXPECT_EQ(forward(a_, withC, withB, source), "Bu kişiye mesaj gönderilemiyor.");
  EXPECT_EQ(meetingFailure(&a_, {{"action", "messengerSend"}, {"conversation", withC}, {"kind", "text"}, {"value", "x"}}),
            "Bu kişiye mesaj gönderilemiyor.");
  send(c_, withC, "text", "engelledim");
  // Two messages: the forwarded file and C's text.
  EXPECT_EQ(poll(a_, withC).size(), 2u);
}

TEST_F(MessengerTest, PollsStayUnderTheReplyCap) {
  const std::string id = conversation(a_, b_);
  send(a_, id, "text", "önce");
  // Each 128 KiB file is 174,764 base64 characters; two of them exceed the 200,000-character
  // budget, so only the newer file fits.
  send(a_, id, "file", hv::base64Encode(fileOf(131072, 1)), "bir.bin");
  send(a_, id, "file", hv::base64Encode(fileOf(131072, 2)), "iki.bin");
  const json list = poll(b_, id);
  // The poll budget stays below the client's 262,144-byte reply cap.
  EXPECT_LT(list.dump().size(), 200000u);
  ASSERT_EQ(list.size(), 1u);  // the newest whole messages that fit, oldest first
  EXPECT_EQ(list[0]["name"], "iki.bin");
  EXPECT_EQ(hv::base64Decode(list[0]["value"].get<std::string>()), fileOf(131072, 2));
  send(a_, id, "text", "sonra");
  // After a newer short text the poll still ends with the newest message.
  EXPECT_EQ(values(poll(b_, id)).back(), "sonra");

  // Escapes count as the reply writes them: the cut is under the cap and
  // tight, the next older message would not have fitted.
  std::string heavy;
  for (int i = 0; i < 500; ++i) heavy += std::string("\x01\"", 2) + "\x1f\\ş😀";
  const std::string other = conversation(b_, c_);
  std::vector<std::string> ids;
  for (int i = 0; i < 24; ++i) {
    send(b_, other, "text", std::to_string(i) + heavy);
    // The id of each message just sent, in send order, so the cut can be located.
    ids.push_back(poll(b_, other).back()["id"]);
  }
  const json cut = poll(c_, other);
  ASSERT_GT(cut.size(), 0u);
  ASSERT_LT(cut.size(), 24u);
  // Index of the newest message left out; for 18 kept, 24 - 18 - 1 = 5.
  const std::size_t older = 24 - cut.size() - 1;
  EXPECT_EQ(cut.front()["id"], ids[older + 1]);
  // Rebuilds the left-out message as the reply would write it, to measure its written size.
  const json next = {{"id", ids[older]},          {"senderName", "Bora Mesaj"}, {"kind", "text"},
                     {"value", std::to_string(older) + heavy}, {"name", ""},   {"deleted", false}, {"mine", false}};
  EXPECT_LT(cut.dump().size(), 200000u);
  // Adding it and one comma would reach the budget, so the cut keeps as many as fit.
  EXPECT_GE(cut.dump().size() + 1 + next.dump().size(), 200000u);
}

TEST_F(MessengerTest, SixtySendsAMinute) {
  const std::string id = conversation(a_, b_);
  for (int i = 0; i < 60; ++i) send(a_, id, "text", std::to_string(i));
  // The 61st send within the minute is refused and not stored, as the poll shows.
  EXPECT_EQ(meetingFailure(&a_, {{"action", "messengerSend"}, {"conversation", id}, {"kind", "sticker"}, {"value", "smile"}}),
            "Çok sık mesaj gönderiyorsunuz; biraz sonra yeniden deneyin.");
  EXPECT_EQ(poll(b_, id).size(), 60u);
  // Forwards count as sends.
  EXPECT_EQ(forward(a_, id, id, poll(a_, id)[0]["id"]), "Çok sık mesaj gönderiyorsunuz; biraz sonra yeniden deneyin.");
  // B has its own minute.
  send(b_, id, "text", "B");
  advance(61);
  send(a_, id, "sticker", "smile");
  EXPECT_EQ(poll(b_, id).back()["value"], "smile");
}

TEST_F(MessengerTest, TheNewestThousandMessagesAndSixteenMebibytesOfFilesStay) {
  const std::string id = conversation(a_, b_);
  sendMany(a_, id, 1001, "m");
  const json list = poll(b_, id);
  // 1001 texts leave the newest 1000: m0 is dropped.
  ASSERT_EQ(list.size(), 1000u);
  EXPECT_EQ(list.front()["value"], "m1");
  EXPECT_EQ(list.back()["value"], "m1000");

  // Files: 129 of 128 KiB are one over 16 MiB, so the oldest file goes and the
  // texts before it stay.
  const std::string other = conversation(b_, c_);
  send(b_, other, "text", "metin");
  const std::string text = poll(b_, other)[0]["id"];
  std::vector<std::string> files;
  for (int i = 0; i < 129; ++i) {
    // Advancing every 58 files keeps each minute under 60 sends, counting the text sent before
    // them.
    if (i > 0 && i % 58 == 0) advance(61);
    send(b_, other, "file", hv::base64Encode(fileOf(131072, i + 10)), "f" + std::to_string(i));
    // Only the ids of the two oldest files are kept for the checks below.
    if (i < 2) files.push_back(poll(b_, other).back()["id"]);
  }
  // The oldest file is gone, the next file and the older text stay, so the file budget removes
  // files only.
  EXPECT_EQ(forward(b_, other, other, files[0]), "Mesaj bulunamadı.");
  EXPECT_EQ(forward(b_, other, other, files[1]), "");
  EXPECT_EQ(forward(b_, other, other, text), "");
}

TEST_F(MessengerTest, RoomChatIsForCurrentMembersUnderTheirOwnClient) {
  const std::string room = meetingReply(&a_, {{"action", "create"}, {"title", "Sohbetli"}}).at("room");
  // Random suffixes give each client id a fresh value per run.
  const std::string a = "a-" + hv::randomHex(6), b = "b-" + hv::randomHex(6), c = "c-" + hv::randomHex(6);
  meetingReply(&a_, {{"action", "join"}, {"client", a}, {"room", room}});
  meetingReply(&b_, {{"action", "join"}, {"client", b}, {"room", room}});
  // A body with a kind is a chatSend, otherwise a chatPoll, for the given user and client in this
  // room.
  const auto chat = [&](const GoogleUser& user, const std::string& client, json extra = json::object()) {
    extra["action"] = extra.contains("kind") ? "chatSend" : "chatPoll";
    extra["client"] = client;
    extra["room"] = room;
    return meetingReply(&user, extra);
  };
  const hv::Bytes file = fileOf(1000, 9);
  chat(a_, a, {{"kind", "text"}, {"value", "herkese selam"}, {"name", ""}});
  // The path in the name is cut to its last part, as in the messenger.
  chat(b_, b, {{"kind", "file"}, {"value", hv::base64Encode(file)}, {"name", "/tmp/ek.bin"}});
  const json seen = chat(b_, b)["messages"];
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["value"], "herkese selam");
  EXPECT_EQ(seen[0]["mine"], false);
  EXPECT_EQ(seen[0]["senderName"], "Ada Mesaj");
  EXPECT_EQ(seen[1]["name"], "ek.bin");
  EXPECT_EQ(hv::base64Decode(seen[1]["value"].get<std::string>()), file);
  EXPECT_EQ(chat(a_, a)["messages"][0]["mine"], true);

  // Same as chat but with any room code, returning the failure text.
  const auto fails = [&](const GoogleUser& user, const std::string& client, const std::string& code, json extra) {
    extra["action"] = extra.contains("kind") ? "chatSend" : "chatPoll";
    extra["client"] = client;
    extra["room"] = code;
    return meetingFailure(&user, extra);
  };
  const json text = {{"kind", "text"}, {"value", "x"}};
  EXPECT_EQ(fails(c_, c, room, json::object()), "Sohbet bulunamadı.");
  EXPECT_EQ(fails(c_, c, room, text), "Sohbet bulunamadı.");
  // A client id belongs to the user who joined with it, so C cannot use A's.
  EXPECT_EQ(fails(c_, a, room, json::object()), "Sohbet bulunamadı.");  // A's client is not C's
  EXPECT_EQ(fails(a_, a, std::string(24, 'f'), json::object()), "Sohbet bulunamadı.");
  // A malformed client id is refused as invalid rather than as not found.
  EXPECT_EQ(fails(a_, "bad id!", room, json::object()), "İstek geçersiz.");
  EXPECT_EQ(fails(a_, a, room, {{"kind", "sticker"}, {"value", "x"}}), "İstek geçersiz.");
  // A member who left has no chat either.
  meetingReply(&b_, {{"action", "leave"}, {"client", b}, {"room", room}});
  // Once B has left, its client has no chat in the room.
  EXPECT_EQ(fails(b_, b, room, json::object()), "Sohbet bulunamadı.");

  // 500 stay. A keeps polling the room, as its page does, so neither the
  // clock's steps nor a slow machine end A's call.
  const auto stayInCall = [&] { meetingReply(&a_, {{"action", "poll"}, {"client", a}, {"room", room}}); };
  // 499 more texts make 501 messages with A's first text and B's file; keeping 500 drops only the
  // first text, so ek.bin leads the list.
  for (int i = 0; i < 499; ++i) {
    // A room poll every ten sends keeps A counted as present in the call.
    if (i % 10 == 0) stayInCall();
    // Every 58 sends the clock moves 63 s in seven 9-second steps, with a room poll after each, so
    // the send minute resets while A is never left unseen for long.
    if (i > 0 && i % 58 == 0)
      for (int step = 0; step < 7; ++step) {
        advance(9);
        stayInCall();
      }
    chat(a_, a, {{"kind", "text"}, {"value", "r" + std::to_string(i)}});
  }
  const json kept = chat(a_, a)["messages"];
  ASSERT_EQ(kept.size(), 500u);
  EXPECT_EQ(kept[0]["name"], "ek.bin");
  EXPECT_EQ(kept.back()["value"], "r498");
}

}  // namespace
