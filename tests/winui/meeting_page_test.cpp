// The meeting page itself in the real browser, with the test as its
// program: room codes, starting and leaving, the failures that return the
// page to its lobby, the stored device preferences, how a saved device is
// listed, the camera profiles and the green-picture check, switching the
// camera while it opens, the frame pacing and its acknowledgements, the
// reports, and a peer's signals seen once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meeting_page_harness.h"
#include "meetings/meeting_ice_servers.h"
#include "support/temp_folder.h"

namespace {

using hv::test::PageHarness;
using nlohmann::json;
using namespace std::chrono_literals;

struct Network : testing::Environment {
  void SetUp() override { isolated = hv::test::enterLoopbackOnlyNetwork(); }
  bool isolated = false;
};
auto* const network = static_cast<Network*>(testing::AddGlobalTestEnvironment(new Network));

class MeetingPageTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!network->isolated) GTEST_SKIP() << "needs a network namespace of its own (root)";
    folder = hv::test::makeTempFolder("meeting-page");
  }
  void TearDown() override {
    harness.reset();
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
  // extra: further browser arguments.
  PageHarness& open(std::string const& video = "grey", bool desktop = false, std::vector<std::string> const& extra = {}) {
    std::string file = video == "grey" ? hv::test::writeCameraVideo(folder, 320, 180).string() : video;
    auto options = hv::test::meetingPageOptions(folder, file);
    options.extraArguments.insert(options.extraArguments.end(), extra.begin(), extra.end());
    harness = std::make_unique<PageHarness>(loop, options);
    rooms.profile["desktopCall"] = desktop;
    harness->backEnd = [this, desktop](json const& request) {
      if (override) {
        json result;
        if (override(request, result)) return result;
      }
      json reply = rooms.handle(request);
      if (request.value("action", "") == "bootstrap") reply["desktopCall"] = desktop;
      return reply;
    };
    harness->open();
    EXPECT_TRUE(harness->waitFor([&] { return harness->status().find("giriş yapıldı") != std::string::npos ||
                                              harness->status().find("davetini") != std::string::npos; }))
        << harness->status();
    return *harness;
  }
  bool joined() {
    json const state = harness->lastOf("native-state");
    return state.is_object() && state.value("joined", false);
  }
  // Waits for the next "native-state" and then for one that satisfies done.
  bool waitState(std::function<bool(json const&)> const& done, std::chrono::milliseconds limit = 60s) {
    auto const before = harness->messages.size();
    return harness->waitFor(
        [&] {
          for (auto i = before; i < harness->messages.size(); ++i)
            if (harness->messages[i].value("type", "") == "native-state" && done(harness->messages[i])) return true;
          return false;
        },
        limit);
  }
  // The page shows its lobby, not the call.
  bool inLobby() {
    return harness->page("function () { return [document.getElementById('lobby').hidden, "
                         "document.getElementById('call').hidden]; }") == json::array({false, true});
  }
  void startRoom() {
    harness->control({{"action", "start"}});
    ASSERT_TRUE(waitState([](json const& s) { return s.value("joined", false); })) << harness->status();
  }

  std::filesystem::path folder;
  hv::test::UiLoop loop;
  hv::test::FakeRooms rooms;
  // A scripted answer in place of the rooms': true when it answered.
  std::function<bool(json const&, json&)> override;
  std::unique_ptr<PageHarness> harness;
};

TEST_F(MeetingPageTest, JoinWhileInARoomIsRefusedAndChangesNothing) {
  open();
  startRoom();
  std::string const room = harness->lastOf("native-state")["room"];
  harness->control({{"action", "join"}});
  ASSERT_TRUE(waitState([](json const& s) { return s["status"] == "Önce mevcut görüşmeden ayrılın."; }));
  EXPECT_EQ(harness->countCalls("join"), 1u);
  EXPECT_EQ(harness->lastOf("native-state")["room"], room);
  EXPECT_TRUE(joined());
}

TEST_F(MeetingPageTest, InvalidRoomCodesFailBeforeAnyRequestAndAnAddressGivesItsFragment) {
  open();
  for (std::string const& code : {std::string(23, 'a'), std::string("0123456789ABCDEF01234567"), std::string(25, 'b'),
                                 std::string("https://example.org/x")}) {
    harness->control({{"action", "invite"}, {"room", code}});
    harness->control({{"action", "join"}});
    ASSERT_TRUE(waitState([](json const& s) { return s["status"] == "Geçerli toplantı kodu girin."; })) << code;
    harness->control({{"action", "invite"}, {"room", ""}});
    ASSERT_TRUE(waitState([](json const& s) { return s["status"] == "Görüşme daveti geldi. Katıl düğmesine basın."; }));
  }
  EXPECT_EQ(harness->countCalls("join"), 0u);
  EXPECT_EQ(harness->countCalls("create"), 0u);

  std::string const room = rooms.handle({{"action", "create"}})["room"];
  harness->control({{"action", "invite"}, {"room", "https://halvio.example/meet#" + room}});
  harness->control({{"action", "join"}});
  ASSERT_TRUE(waitState([](json const& s) { return s.value("joined", false); })) << harness->status();
  EXPECT_EQ(harness->lastOf("native-state")["room"], room);
}

TEST_F(MeetingPageTest, AFailingDesktopInvitationLeavesTheNewRoomWithItsMessage) {
  override = [](json const& request, json&) {
    if (request.value("action", "") == "inviteDesktop") throw std::runtime_error("Önce uzak masaüstü bağlantısı kurun.");
    return false;
  };
  open("grey", true);
  harness->control({{"action", "start"}, {"desktop", true}});
  ASSERT_TRUE(waitState([](json const& s) { return s["status"] == "Önce uzak masaüstü bağlantısı kurun."; }))
      << harness->status();
  EXPECT_FALSE(joined());
  EXPECT_EQ(harness->countCalls("join"), 1u);
  EXPECT_EQ(harness->countCalls("leave"), 1u);
  EXPECT_EQ(harness->page("function () { return document.getElementById('lobby').hidden; }"), false);
}

struct LeaveCase {
  bool desktop;
  char const* text;
};

class MeetingLeaveTest : public MeetingPageTest, public testing::WithParamInterface<LeaveCase> {};

TEST_P(MeetingLeaveTest, AFailingLeaveStillReturnsToTheLobby) {
  override = [](json const& request, json&) {
    if (request.value("action", "") == "leave") throw std::runtime_error("Hesap servisi başarısız.");
    return false;
  };
  open("grey", GetParam().desktop);
  startRoom();
  harness->control({{"action", "leave"}});
  ASSERT_TRUE(waitState([](json const& s) { return !s.value("joined", true); }));
  ASSERT_TRUE(waitState([](json const& s) { return s["status"] == GetParam().text; })) << harness->status();
  EXPECT_TRUE(inLobby());
  // No poll after the leave: the page's one timer has stopped.
  auto const polls = harness->countCalls("poll");
  harness->pass(2500ms);
  EXPECT_EQ(harness->countCalls("poll"), polls);
}

INSTANTIATE_TEST_SUITE_P(Modes, MeetingLeaveTest,
                         testing::Values(LeaveCase{false, "Toplantıdan ayrıldınız."},
                                         LeaveCase{true, "Görüntülü görüşme sona erdi."}));

TEST_F(MeetingPageTest, TwoQuickStartsMakeOneRoomAndOnePollTimer) {
  open();
  harness->held = {"create"};
  harness->control({{"action", "start"}});
  harness->control({{"action", "start"}});
  harness->control({{"action", "start-group"}, {"members", json::array()}, {"name", "Ekip"}});
  ASSERT_TRUE(harness->waitFor([&] { return harness->countCalls("create") >= 1; }));
  harness->pass(500ms);
  harness->release();
  ASSERT_TRUE(waitState([](json const& s) { return s.value("joined", false); }));
  harness->pass(500ms);
  EXPECT_EQ(harness->countCalls("create"), 1u);
  EXPECT_EQ(harness->countCalls("join"), 1u);
  // One timer: about one poll a second, not two.
  auto const before = harness->countCalls("poll");
  auto const started = std::chrono::steady_clock::now();
  harness->pass(3000ms);
  double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LE(double(harness->countCalls("poll") - before), seconds + 1.5);
  harness->control({{"action", "leave"}});
  ASSERT_TRUE(waitState([](json const& s) { return !s.value("joined", true); }));
  auto const after = harness->countCalls("poll");
  harness->pass(2500ms);
  EXPECT_EQ(harness->countCalls("poll"), after);
}

// A leave given while the start before it is still on its way takes it
// back: whether the back end has yet to make the room, to let the page in,
// or (the page in the room already) to offer it to the remote computer, the
// page ends in its lobby, in no room, and says that it has left; a start
// that never entered sends the one "leave" that tells the program so.
struct TakenBack {
  char const* held;
  bool desktop;
  char const* text;
};

class MeetingStartTakenBack : public MeetingPageTest, public testing::WithParamInterface<TakenBack> {};

TEST_P(MeetingStartTakenBack, ALeaveTakesBackAStartOnItsWay) {
  auto const [held, desktop, text] = GetParam();
  open("grey", desktop);
  harness->held = {held};
  harness->control({{"action", "start"}, {"desktop", desktop}});
  ASSERT_TRUE(harness->waitFor([&] { return harness->countCalls(held) == 1; }));
  // The program learns that the page has its start and is going in.
  ASSERT_TRUE(waitState([](json const& s) { return s.value("starting", false) && s.value("startsReceived", 0) == 1; }));
  harness->control({{"action", "leave"}});
  // The leave has reached the page once it answers this.
  harness->page("function () { return 1; }");
  harness->release();
  ASSERT_TRUE(waitState([&](json const& s) { return !s.value("starting", true) && s["status"] == text; }))
      << harness->status();
  bool const entered = std::string(held) == "inviteDesktop";
  bool everJoined = false;
  for (auto const& message : harness->messages)
    everJoined = everJoined || (message.value("type", "") == "native-state" && message.value("joined", false));
  EXPECT_EQ(everJoined, entered);
  EXPECT_FALSE(joined());
  EXPECT_EQ(harness->countCalls("join"), std::string(held) == "create" ? 0u : 1u);
  EXPECT_EQ(harness->countCalls("leave"), 1u);
  EXPECT_EQ(harness->calls.back().value("action", ""), "leave");
  std::string const room = harness->lastOf("native-state")["room"];
  EXPECT_THAT(rooms.members(room), testing::IsEmpty());
  EXPECT_TRUE(inLobby());
  // Nothing of the start goes on afterwards: no poll, no other words.
  auto const polls = harness->countCalls("poll");
  harness->pass(1500ms);
  EXPECT_EQ(harness->countCalls("poll"), polls);
  EXPECT_FALSE(joined());
  EXPECT_EQ(harness->status(), text);
}

INSTANTIATE_TEST_SUITE_P(Steps, MeetingStartTakenBack,
                         testing::Values(TakenBack{"create", false, "Toplantıdan ayrıldınız."},
                                         TakenBack{"join", false, "Toplantıdan ayrıldınız."},
                                         TakenBack{"inviteDesktop", true, "Görüntülü görüşme sona erdi."}),
                         [](auto const& info) { return std::string(info.param.held); });

// The room let the page go while it was silent (a stalled browser, a
// sleeping computer). The person never left: the page goes back in, under a
// new client id, with a peer again for each other member, and the call
// goes on.
TEST_F(MeetingPageTest, APageTheRoomLetGoGoesBackInUnderANewId) {
  open();
  startRoom();
  json const before = harness->lastOf("native-state");
  std::string const room = before["room"], client = before["client"];
  std::string const other = "0ther0000-0000-4000-8000-000000000000";
  rooms.handle({{"action", "join"}, {"room", room}, {"client", other}});
  ASSERT_TRUE(waitState([](json const& s) { return s["participants"].size() == 2; }));

  rooms.drop(room, client);
  auto backIn = [&](json const& s) {
    return s.value("joined", false) && s.value("client", "") != client && s["participants"].size() == 2;
  };
  ASSERT_TRUE(waitState(backIn)) << harness->lastOf("native-state").dump();
  json const after = harness->lastOf("native-state");
  std::string const renewed = after["client"];
  EXPECT_EQ(after["room"], room);
  EXPECT_EQ(after["participants"][0]["id"], renewed);
  EXPECT_EQ(after["participants"][1]["id"], other);
  EXPECT_THAT(rooms.members(room), testing::UnorderedElementsAre(renewed, other));
  // Its polls go on under the new id.
  auto const polls = harness->countCalls("poll");
  ASSERT_TRUE(harness->waitFor([&] { return harness->countCalls("poll") > polls; }));
  EXPECT_EQ(harness->calls.back().value("client", ""), renewed);
}

// Each stay in a room has an id of its own: the page leaves under the id it
// came in with and goes back in under a new one, so that the others meet
// it anew and nothing of its last stay is taken for this one.
TEST_F(MeetingPageTest, APageThatLeftGoesBackInUnderANewId) {
  open();
  startRoom();
  json const before = harness->lastOf("native-state");
  std::string const room = before["room"], client = before["client"];
  harness->control({{"action", "leave"}});
  ASSERT_TRUE(waitState([](json const& s) { return s["status"] == "Toplantıdan ayrıldınız."; }));
  EXPECT_EQ(harness->calls.back().value("action", ""), "leave");
  EXPECT_EQ(harness->calls.back().value("client", ""), client);
  harness->control({{"action", "invite"}, {"room", room}});
  harness->control({{"action", "join"}});
  ASSERT_TRUE(waitState([](json const& s) { return s.value("joined", false); })) << harness->status();
  std::string const renewed = harness->lastOf("native-state")["client"];
  EXPECT_NE(renewed, client);
  EXPECT_THAT(rooms.members(room), testing::ElementsAre(renewed));
}

// The room let the page go, and the person leaves while the page is on its
// way back in: once the room has let it in, the page leaves it under the id
// it went in with. Nothing of the page stays in the room.
TEST_F(MeetingPageTest, ALeaveOnTheWayBackInLeavesUnderTheIdThatWentIn) {
  open();
  startRoom();
  json const before = harness->lastOf("native-state");
  std::string const room = before["room"], client = before["client"];
  harness->held = {"join"};
  rooms.drop(room, client);
  ASSERT_TRUE(harness->waitFor([&] { return harness->countCalls("join") == 2; }));
  std::string wentIn;
  for (auto const& call : harness->calls)
    if (call.value("action", "") == "join") wentIn = call.value("client", "");
  ASSERT_NE(wentIn, client);
  harness->control({{"action", "leave"}});
  // The leave has reached the page once it answers this.
  harness->page("function () { return 1; }");
  harness->release();
  ASSERT_TRUE(harness->waitFor([&] {
    std::size_t leaves = 0;
    for (auto const& call : harness->calls) leaves += call.value("action", "") == "leave";
    return leaves == 2 && rooms.members(room).empty();
  })) << testing::PrintToString(rooms.members(room));
  for (auto const& call : harness->calls) {
    if (call.value("action", "") == "leave") {
      EXPECT_EQ(call.value("client", ""), wentIn);
    }
  }
  EXPECT_TRUE(waitState([](json const& s) { return !s.value("joined", true) && s["status"] == "Toplantıdan ayrıldınız."; }))
      << harness->status();
}

// A room that has ended, or filled up meanwhile, does not take the page
// back: the call is over for it, and it says why.
struct NotTakenBack {
  char const* name;
  bool ended;
  char const* text;
};

class MeetingNotTakenBack : public MeetingPageTest, public testing::WithParamInterface<NotTakenBack> {};

TEST_P(MeetingNotTakenBack, ThePageSaysTheCallHasEndedForIt) {
  auto const [name, ended, text] = GetParam();
  open();
  startRoom();
  json const before = harness->lastOf("native-state");
  std::string const room = before["room"], client = before["client"];
  if (ended) {
    rooms.end(room);
  } else {
    override = [](json const& request, json&) {
      if (request.value("action", "") == "join") throw std::runtime_error("Görüşme dolu (en fazla 8 kişi).");
      return false;
    };
    rooms.drop(room, client);
  }
  ASSERT_TRUE(waitState([&](json const& s) { return !s.value("joined", true) && s["status"] == text; }))
      << harness->status();
  EXPECT_TRUE(harness->lastOf("native-state")["participants"].empty());
  EXPECT_TRUE(inLobby());
  auto const polls = harness->countCalls("poll");
  harness->pass(2500ms);
  EXPECT_EQ(harness->countCalls("poll"), polls);
}

INSTANTIATE_TEST_SUITE_P(
    Rooms, MeetingNotTakenBack,
    testing::Values(
        NotTakenBack{"Ended", true, "Görüşme bağlantısı koptu ve yeniden kurulamadı: Görüşme bulunamadı."},
        NotTakenBack{"Full", false, "Görüşme bağlantısı koptu ve yeniden kurulamadı: Görüşme dolu (en fazla 8 kişi)."}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(MeetingPageTest, ANinthJoinerSeesTheFullRoomText) {
  override = [](json const& request, json&) {
    if (request.value("action", "") == "join") throw std::runtime_error("Görüşme dolu (en fazla 8 kişi).");
    return false;
  };
  open();
  std::string const room = rooms.handle({{"action", "create"}})["room"];
  harness->control({{"action", "invite"}, {"room", room}});
  harness->control({{"action", "join"}});
  ASSERT_TRUE(waitState([](json const& s) { return s["status"] == "Görüşme dolu (en fazla 8 kişi)."; }));
  EXPECT_FALSE(joined());
}

TEST_F(MeetingPageTest, StoredPreferencesAreReadWithinTheirBounds) {
  open();
  harness->page(R"(function () {
    localStorage.setItem("halvio.media.settings", JSON.stringify({quality: 5, frameInterval: 10, volume: 250, echo: "no"}));
  })");
  harness->reload();
  json const preferences = harness->lastOf("native-devices")["preferences"];
  EXPECT_EQ(preferences["quality"], 20);
  EXPECT_EQ(preferences["frameInterval"], 40);
  EXPECT_EQ(preferences["volume"], 100);
  EXPECT_EQ(preferences["echo"], true);
  EXPECT_EQ(preferences["noise"], true);
  // Once the devices are listed, the default entry leads the list.
  ASSERT_TRUE(harness->waitFor([&] { return !harness->lastOf("native-devices")["cameras"].empty(); }));
  EXPECT_EQ(harness->lastOf("native-devices")["cameras"][0], (json{{"id", ""}, {"label", "Linux varsayılanı"}}));

  harness->page(R"(function () { localStorage.setItem("halvio.media.settings", "{not json"); })");
  harness->reload();
  EXPECT_EQ(harness->lastOf("native-devices")["preferences"]["quality"], 85);
}

// Records each getUserMedia's constraints; refuses every camera.
constexpr char const* kRefusingRecorder = R"(function () {
  window.asked = [];
  // The device lists may rewrite the line at any moment: every text is kept.
  window.deviceStatuses = [];
  new MutationObserver(() => window.deviceStatuses.push(document.getElementById("device-status").textContent))
      .observe(document.getElementById("device-status"), { childList: true, characterData: true, subtree: true });
  navigator.mediaDevices.getUserMedia = async (constraints) => {
    window.asked.push(constraints);
    throw new DOMException("no such mode", "OverconstrainedError");
  };
})";

TEST_F(MeetingPageTest, CameraProfilesAreTriedFromTheStoredOne) {
  open();
  harness->page(R"(function () {
    localStorage.setItem("halvio.media.settings", JSON.stringify({cameraProfile: "uvc-320"}));
  })");
  harness->reload();
  harness->page(kRefusingRecorder);
  harness->grantMedia(true);
  harness->control({{"action", "preview"}});
  json asked;
  ASSERT_TRUE(harness->waitFor([&] {
    asked = harness->page("function () { return window.asked; }");
    return asked.is_array() && asked.size() >= 4;
  }));
  harness->pass(300ms);
  asked = harness->page("function () { return window.asked; }");
  ASSERT_EQ(asked.size(), 4u) << asked.dump();
  EXPECT_EQ(asked[0]["video"]["width"], (json{{"exact", 320}}));
  EXPECT_EQ(asked[1]["video"]["width"], (json{{"exact", 640}}));
  EXPECT_EQ(asked[1]["video"]["height"], (json{{"exact", 480}}));
  EXPECT_EQ(asked[2]["video"]["width"], (json{{"exact", 1280}}));
  EXPECT_EQ(asked[3]["video"]["width"], (json{{"ideal", 640}}));
  EXPECT_DOUBLE_EQ(asked[3]["video"]["frameRate"]["max"].get<double>(), 1000.0 / 67);
  EXPECT_TRUE(harness->waitFor([&] {
    for (auto const& text : harness->page("function () { return window.deviceStatuses; }"))
      if (text.get<std::string>().rfind("Önizleme açılamadı: ", 0) == 0) return true;
    return false;
  }, 30s)) << harness->page("function () { return window.deviceStatuses; }").dump();
}

TEST_F(MeetingPageTest, AnAllGreenCameraCannotBeSwitchedOn) {
  open("");  // the browser's own fake camera is entirely green
  startRoom();
  harness->grantMedia(true);
  harness->control({{"action", "camera"}});
  ASSERT_TRUE(waitState([](json const& s) {
    return s["status"] ==
           "Kamera açılamadı: Kamera görüntüsü tüm uyumluluk profillerinde yeşil görünüyor. Kamera sürücüsünü yeniden "
           "başlatın.";
  }, 90s)) << harness->status();
  EXPECT_FALSE(harness->lastOf("native-state")["camera"].get<bool>());
  EXPECT_EQ(harness->page("function () { return document.getElementById('camera').textContent; }"), "Kamera kapalı");
}

// A device that could not be opened (held by another program) and opens at
// the next press: the line no longer says it failed, and says again what
// it said before; another device's failure stays until that device opens
// too. A rejoin text the failure covered names the camera no more once the
// camera runs.
struct DeviceRetry {
  char const* name;
  // The line before the failures ("": the room's own text).
  char const* before;
  // The kinds that fail first, in this order; then those that open, in
  // this order, and the line after each of these opens.
  std::vector<char const*> busy, opened, lines;
};
void PrintTo(DeviceRetry const& retry, std::ostream* out) { *out << retry.name; }

constexpr char const* kRoomOpen = "Toplantı açık. Davet kodunu paylaşın. Kamera ve mikrofon kapalı.";
constexpr char const* kMicrophoneBusy =
    "Mikrofon açılamadı: Aygıt başka bir uygulama tarafından kullanılıyor ya da okunamıyor.";

class MeetingDeviceRetry : public MeetingPageTest, public testing::WithParamInterface<DeviceRetry> {};

TEST_P(MeetingDeviceRetry, TheFailureIsTakenBackOnceTheDeviceOpens) {
  auto const& c = GetParam();
  open();
  startRoom();
  harness->grantMedia(true);
  // Every opening of a busy kind fails as a device in use does.
  harness->page(R"(function () {
    const real = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
    window.busy = new Set();
    navigator.mediaDevices.getUserMedia = (constraints) => {
      for (const kind of window.busy)
        if (constraints && constraints[kind]) return Promise.reject(new DOMException("busy", "NotReadableError"));
      return real(constraints);
    };
  })");
  if (*c.before)
    harness->page("function (text) { document.getElementById('status').textContent = text; }", c.before);
  std::string const before = *c.before ? c.before : kRoomOpen;
  ASSERT_TRUE(waitState([&](json const& s) { return s["status"] == before; })) << harness->status();
  auto const command = [](std::string const& kind) { return kind == "audio" ? "mic" : "camera"; };
  auto const failure = [](std::string const& kind) {
    return std::string(kind == "audio" ? "Mikrofon" : "Kamera") +
           " açılamadı: Aygıt başka bir uygulama tarafından kullanılıyor ya da okunamıyor.";
  };
  for (std::string const kind : c.busy) {
    harness->page("function (kind) { window.busy.add(kind); }", kind);
    harness->control({{"action", command(kind)}});
    ASSERT_TRUE(waitState([&](json const& s) { return s["status"] == failure(kind); })) << harness->status();
    EXPECT_FALSE(harness->lastOf("native-state")[kind == "audio" ? "mic" : "camera"].get<bool>());
  }
  for (std::size_t i = 0; i < c.opened.size(); ++i) {
    std::string const kind = c.opened[i];
    harness->page("function (kind) { window.busy.delete(kind); }", kind);
    harness->control({{"action", command(kind)}});
    char const* const flag = kind == "audio" ? "mic" : "camera";
    ASSERT_TRUE(waitState([&](json const& s) { return s.value(flag, false) && s["status"] == c.lines[i]; }))
        << kind << ": " << harness->lastOf("native-state").dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, MeetingDeviceRetry,
    testing::Values(DeviceRetry{"Camera", "", {"video"}, {"video"}, {kRoomOpen}},
                    DeviceRetry{"Microphone", "", {"audio"}, {"audio"}, {kRoomOpen}},
                    DeviceRetry{"CameraThenMicrophone", "", {"audio", "video"}, {"video", "audio"},
                                {kMicrophoneBusy, kRoomOpen}},
                    DeviceRetry{"AfterARejoin",
                                "Bağlantı sorunu nedeniyle ekran paylaşımınız ve kameranız durdu; görüşmeye yeniden "
                                "bağlanıldı.",
                                {"video"},
                                {"video"},
                                {"Bağlantı sorunu nedeniyle ekran paylaşımınız durdu; görüşmeye yeniden bağlanıldı."}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(MeetingPageTest, TheCameraSwitchedOffWhileOpeningLeavesNoTrack) {
  open();
  startRoom();
  harness->grantMedia(true);
  harness->page(R"(function () {
    const real = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
    window.opened = [];
    window.waiting = new Promise((resolve) => { window.release = resolve; });
    navigator.mediaDevices.getUserMedia = async (constraints) => {
      await window.waiting;
      const stream = await real(constraints);
      window.opened.push(stream);
      return stream;
    };
  })");
  harness->control({{"action", "camera"}});
  harness->pass(300ms);
  harness->control({{"action", "camera"}});
  harness->pass(300ms);
  harness->page("function () { window.release(); }");
  json live;
  ASSERT_TRUE(harness->waitFor([&] {
    live = harness->page(R"(function () {
      return { opened: window.opened.length,
               live: window.opened.flatMap((s) => s.getTracks()).filter((t) => t.readyState === "live").length };
    })");
    return live["opened"].get<int>() >= 1;
  }));
  harness->pass(1000ms);
  live = harness->page(R"(function () {
    return window.opened.flatMap((s) => s.getTracks()).filter((t) => t.readyState === "live").length;
  })");
  EXPECT_EQ(live, 0);
  EXPECT_TRUE(waitState([](json const& s) { return !s.value("camera", true); }));
}

TEST_F(MeetingPageTest, FramesWaitForTheirOwnAcknowledgementOrTwoSeconds) {
  open();
  harness->ackFrames = false;
  harness->grantMedia(true);
  harness->control({{"action", "preview"}});
  auto frames = [&] {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < harness->messages.size(); ++i)
      if (harness->messages[i].value("type", "") == "video-frame") found.push_back(i);
    return found;
  };
  ASSERT_TRUE(harness->waitFor([&] { return !frames().empty(); })) << harness->status();
  auto const first = frames()[0];
  json const frame = harness->messages[first];
  EXPECT_EQ(frame["peer"], "preview");
  EXPECT_EQ(frame["data"].get<std::string>().substr(0, 4), "/9j/");  // a JPEG's first bytes
  harness->ack(frame["sequence"].get<int>() + 1);
  harness->ack(0);
  ASSERT_TRUE(harness->waitFor([&] { return frames().size() >= 2; }, 30s));
  auto const second = frames()[1];
  double const gap =
      std::chrono::duration<double>(harness->messageTimes[second] - harness->messageTimes[first]).count();
  EXPECT_GE(gap, 1.9);
  EXPECT_EQ(harness->messages[second]["sequence"], frame["sequence"].get<int>() + 1);
  // Its own acknowledgement lets the next one go.
  harness->ack(harness->messages[second]["sequence"]);
  EXPECT_TRUE(harness->waitFor([&] { return frames().size() >= 3; }, 30s));
}

TEST_F(MeetingPageTest, MediaHealthIsSentOnlyInARoom) {
  open();
  harness->pass(5500ms);
  EXPECT_TRUE(harness->lastOf("media-health").is_null());
  startRoom();
  ASSERT_TRUE(harness->waitFor([&] { return !harness->lastOf("media-health").is_null(); }, 30s));
  json const health = harness->lastOf("media-health");
  EXPECT_TRUE(health["microphone"].is_null());
  EXPECT_EQ(health["connections"], json::array());
  EXPECT_TRUE(health["frameAwaitingAcknowledgement"].is_boolean());
}

TEST_F(MeetingPageTest, ASignalIdIsHandledOnceEvenPastAThousand) {
  // A second member whose signals the test writes itself.
  json extra = json::array();
  bool replay = false;
  override = [&](json const& request, json& result) {
    std::string const action = request.value("action", "");
    if (action != "poll" && action != "join") return false;
    result = rooms.handle(request);
    result["members"]["ffffffff-peer"] = {{"name", "Eda"}, {"photoURL", ""}};
    if (action == "poll" && !extra.empty()) {
      result["signals"] = extra;
      extra = json::array();
      replay = true;
    }
    return true;
  };
  open();
  startRoom();
  auto peerCamera = [&]() -> json {
    json const state = harness->lastOf("native-state");
    for (auto const& entry : state["participants"])
      if (entry["id"] == "ffffffff-peer") return entry["camera"];
    return nullptr;
  };
  for (int i = 1; i <= 1001; ++i)
    extra.push_back({{"id", std::to_string(i)}, {"from", "ffffffff-peer"}, {"payload", {{"media", {{"camera", false}}}}}});
  ASSERT_TRUE(harness->waitFor([&] { return replay; }));
  ASSERT_TRUE(waitState([&](json const&) { return peerCamera() == false; }));
  // The newest ids are still known: a repeat of one is not applied again.
  replay = false;
  extra = {{{"id", "1000"}, {"from", "ffffffff-peer"}, {"payload", {{"media", {{"camera", true}}}}}}};
  ASSERT_TRUE(harness->waitFor([&] { return replay; }));
  harness->pass(1500ms);
  EXPECT_EQ(peerCamera(), false);
  replay = false;
  extra = {{{"id", "1002"}, {"from", "ffffffff-peer"}, {"payload", {{"media", {{"camera", true}}}}}}};
  ASSERT_TRUE(harness->waitFor([&] { return replay; }));
  EXPECT_TRUE(waitState([&](json const&) { return peerCamera() == true; }));
}

// The device lists the page reports after the program's "refresh-devices".
// The page reports its lists twice as it loads, the second time once it
// has listed its devices, which may come late: only after that is the next
// report the answer.
json devicesAfterRefresh(PageHarness& harness) {
  auto const reports = [&] {
    std::size_t n = 0;
    for (auto const& message : harness.messages) n += message.value("type", "") == "native-devices";
    return n;
  };
  if (!harness.waitFor([&] { return reports() >= 2; })) return nullptr;
  auto const before = harness.messages.size();
  harness.control({{"action", "refresh-devices"}});
  json found;
  harness.waitFor([&] {
    for (auto i = before; i < harness.messages.size(); ++i)
      if (harness.messages[i].value("type", "") == "native-devices") found = harness.messages[i];
    return !found.is_null();
  });
  return found;
}

// The label the page gives the entry of this id in a list ("" for none).
std::string labelOf(json const& devices, char const* list, std::string const& id) {
  std::string label;
  for (auto const& entry : devices.value(list, json::array()))
    if (entry.value("id", "") == id) label = entry.value("label", "");
  return label;
}

// A saved camera or microphone is "not connected" only where the browser
// can tell: it names the devices of a kind to a page that may use them, and
// before that only shows whether it has any of that kind. Until then a
// saved device is listed as saved, connected or not.
TEST_F(MeetingPageTest, ASavedDeviceIsCalledNotConnectedOnlyWhereTheBrowserCanTell) {
  open();
  // The browser's last microphone, named while the page may use devices.
  harness->grantMedia(true);
  json const microphone = harness->page(R"(async function () {
    const all = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === "audioinput" && d.deviceId);
    return all.length ? { id: all[all.length - 1].deviceId, label: all[all.length - 1].label } : null;
  })");
  ASSERT_TRUE(microphone.is_object()) << microphone.dump();
  std::string const id = microphone["id"], name = microphone["label"];
  ASSERT_FALSE(name.empty());
  harness->grantMedia(false);
  // The choices a program pushes at its start: that microphone and a camera
  // that is not there.
  harness->control({{"action", "mic-device"}, {"value", id}});
  harness->control({{"action", "camera-device"}, {"value", "gone-camera"}});

  struct Case {
    bool mayUse;
    char const* microphoneLabel;
    char const* cameraLabel;
  } const cases[] = {{false, "Kayıtlı aygıt", "Kayıtlı aygıt"},
                     {true, nullptr, "Kayıtlı aygıt (bağlı değil)"},
                     // The permission taken back: not known again.
                     {false, "Kayıtlı aygıt", "Kayıtlı aygıt"}};
  for (auto const& c : cases) {
    harness->grantMedia(c.mayUse);
    json const devices = devicesAfterRefresh(*harness);
    ASSERT_TRUE(devices.is_object()) << c.mayUse;
    EXPECT_EQ(labelOf(devices, "microphones", id), c.microphoneLabel ? c.microphoneLabel : name) << devices.dump();
    EXPECT_EQ(labelOf(devices, "cameras", "gone-camera"), c.cameraLabel) << devices.dump();
    EXPECT_EQ(devices["preferences"]["microphone"], id);
    EXPECT_EQ(devices["preferences"]["camera"], "gone-camera");
    // The saved microphone is listed once, by its name where the browser
    // gives it.
    int listed = 0;
    for (auto const& entry : devices["microphones"]) listed += entry.value("id", "") == id;
    EXPECT_EQ(listed, 1) << devices.dump();
  }
}

// Without any camera the browser shows that even to a page that may not
// use devices: a saved camera is then not connected.
TEST_F(MeetingPageTest, ASavedCameraWithNoCameraAtAllIsNotConnected) {
  // The browser's fake cameras, none of them (a camera file would add one).
  open("", false, {"--use-fake-device-for-media-stream=device-count=0"});
  harness->control({{"action", "camera-device"}, {"value", "gone-camera"}});
  harness->control({{"action", "mic-device"}, {"value", "some-microphone"}});
  json const devices = devicesAfterRefresh(*harness);
  ASSERT_TRUE(devices.is_object());
  EXPECT_EQ(devices["cameras"], json::array({{{"id", ""}, {"label", "Linux varsayılanı"}},
                                             {{"id", "gone-camera"}, {"label", "Kayıtlı aygıt (bağlı değil)"}}}))
      << devices.dump();
  EXPECT_EQ(labelOf(devices, "microphones", "some-microphone"), "Kayıtlı aygıt") << devices.dump();
}

TEST(MeetingIceServers, NamesAreResolvedAndUnusableEntriesSkipped) {
  json const configuration = {{"stunServers",
                               {"stun:127.0.0.1:3478", "stun:localhost:19302", "stun://127.0.0.2", 7,
                                "stun:no-such-host.invalid:3478", "stun:127.0.0.3:x", "stun:", "stun:[::1]:3479",
                                "stun:[2001:db8::2]", "stun:[::1", "stun:[::1]x", "stun:[::1]:y"}}};
  EXPECT_EQ(nativeui::iceServersFrom(configuration, 5s),
            (std::vector<std::string>{"stun:127.0.0.1:3478", "stun:127.0.0.1:19302", "stun:127.0.0.2:3478",
                                      "stun:[::1]:3479", "stun:[2001:db8::2]:3478"}));
  EXPECT_TRUE(nativeui::iceServersFrom(json{{"stunServers", json::array()}}, 5s).empty());
  EXPECT_TRUE(nativeui::iceServersFrom(json::array(), 5s).empty());
}

}  // namespace
