// The meetings page controller with the real browser on the test page: the
// page's resources, containment, the camera and microphone window, the page
// bridge, the program's commands and the browser's lifetime.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common.h"
#include "main_window/media_settings.h"
#include "meeting_fixture.h"
#include "meetings/meeting_resources.h"
#include "meetings/meeting_windows.h"
#include "shell/settings_files.h"
#include "support/child_process.h"
#include "support/core_library.h"
#include "support/temp_folder.h"

namespace {

using hv::test::callPage;
using nlohmann::json;
using namespace std::chrono_literals;

// Nanoseconds per second: the unit of owner.now and of the times meetingMediaAllowed compares, so
// 30 * kSecond is thirty seconds.
constexpr std::int64_t kSecond = 1'000'000'000;

// The per-user folder of this test process, made when the tests start
// (not when they are only listed) and before any thread does.
std::filesystem::path const& userFolder() {
  // The lambda runs once, on the first call; overwriting LOCALAPPDATA makes every per-user path
  // the code derives from it fall inside this temporary folder.
  static std::filesystem::path folder = [] {
    auto made = hv::test::makeTempFolder("meeting-browser-test");
    ::setenv("LOCALAPPDATA", made.c_str(), 1);
    return made;
  }();
  return folder;
}

// SetUp makes the folder before the first test runs, and TearDown removes it after the last.
struct UserFolder : testing::Environment {
  void SetUp() override { userFolder(); }
  void TearDown() override { std::filesystem::remove_all(userFolder()); }
};
// Registered during static initialization, so it is in place before any test runs; Google Test
// owns the object, and the variable exists only to make the call.
[[maybe_unused]] auto* const userFolderForTheRun = testing::AddGlobalTestEnvironment(new UserFolder);

// The tests treat the browser's pid as the id of its process group, killing it with a negative pid
// and waiting on the same group here.
bool processGroupGone(pid_t group) { return !browser::processGroupRunning(group); }

// Reads the whole file byte for byte, for comparison with resource bytes and with written JSON.
std::string readFile(std::filesystem::path const& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- resources, without a browser

struct ResourceCase {
  // Appended straight to the origin; a query or a fragment must not change which resource answers.
  char const* path;
  int status;
  unsigned resource;  // 0 = empty body
  char const* type;
};

class MeetingResourceTest : public testing::TestWithParam<ResourceCase> {};

// Only the part before the first "?" or "#" picks the answer, so "meeting.js#x?y" still gives
// resource 203. Matching is exact and case-sensitive: "INDEX.HTML" and "img/meeting.js" get 404,
// still with reason "OK", the HTML type and an empty body.
TEST_P(MeetingResourceTest, AnswersByExactPath) {
  hv::test::UiLoop loop;
  hv::test::FakeOwner owner(loop, userFolder() / "Halvio");
  auto meeting = std::make_shared<nativeui::Meeting>(&owner, u"", false, false);
  auto const& c = GetParam();
  auto response = meeting->serveResource(std::string(nativeui::meetingOrigin) + c.path);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, c.status);
  EXPECT_EQ(response->reason, "OK");
  ASSERT_EQ(response->headers.size(), 1u);
  EXPECT_EQ(response->headers[0].first, "Content-Type");
  EXPECT_EQ(response->headers[0].second, std::string(c.type) + "; charset=utf-8");
  EXPECT_EQ(response->body, c.resource ? nativeui::resourceBytes(c.resource) : std::string());
  // Once the window is closed the meeting answers no request at all, not even with 404.
  meeting->onWindowClosed();
  EXPECT_FALSE(meeting->serveResource(std::string(nativeui::meetingOrigin) + c.path));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MeetingResourceTest,
    testing::Values(ResourceCase{"index.html?room=1#top", 200, 201, "text/html"},
                    ResourceCase{"meeting.js#x?y", 200, 203, "application/javascript"},
                    ResourceCase{"meeting.css?v=2", 200, 202, "text/css"}, ResourceCase{"", 404, 0, "text/html"},
                    ResourceCase{"INDEX.HTML", 404, 0, "text/html"},
                    ResourceCase{"img/meeting.js", 404, 0, "text/html"}));

TEST(MeetingResourceBytes, BuiltInPageIsCarriedAndOtherIdsAreRefused) {
  // Resource 201 is the page that loads the script, and 201 and 202 are the files of the resources
  // folder byte for byte; each id tried outside 201 to 203 throws the same runtime_error.
  EXPECT_THAT(nativeui::resourceBytes(201), testing::HasSubstr("meeting.js"));
  EXPECT_EQ(nativeui::resourceBytes(202), readFile(HALVIO_MEETING_RESOURCES "/meeting.css"));
  EXPECT_EQ(nativeui::resourceBytes(201), readFile(HALVIO_MEETING_RESOURCES "/index.html"));
  for (unsigned id : {0u, 200u, 204u, 205u}) {
    try {
      nativeui::resourceBytes(id);
      ADD_FAILURE() << id;
    } catch (std::runtime_error const& error) {
      EXPECT_STREQ(error.what(), "Toplantı kaynağı bulunamadı.");
    }
  }
}

// onNavigationStarting returns true to refuse. The origin ends in a slash, as paths are appended
// to it directly, so a longer host beginning with the same name fails the prefix, as does the
// origin inside another address's path or under plain http.
TEST(MeetingContainment, OnlyAddressesStartingWithTheOriginProceed) {
  hv::test::UiLoop loop;
  hv::test::FakeOwner owner(loop, userFolder() / "Halvio");
  nativeui::Meeting meeting(&owner, u"", false, false);
  EXPECT_FALSE(meeting.bridge.onNavigationStarting("https://halvio-meeting.local/index.html?x"));
  EXPECT_TRUE(meeting.bridge.onNavigationStarting("https://halvio-meeting.local.evil.example/"));
  EXPECT_TRUE(meeting.bridge.onNavigationStarting("https://evil.example/https://halvio-meeting.local/"));
  EXPECT_TRUE(meeting.bridge.onNavigationStarting("http://halvio-meeting.local/index.html"));
}

TEST(MeetingPermissionRule, LocalDevicesKeepTheGrantAfterTheWindow) {
  // Granted only while now is below the deadline: 29 s against 30 s passes, while 31 s, and 0
  // against 0, do not; live local media keeps it at 60 s. Local media is the own camera or mic on,
  // or a participant with id "preview" even with both off; a remote participant's camera does not
  // count.
  EXPECT_TRUE(nativeui::meetingMediaAllowed(29 * kSecond, 30 * kSecond, false));
  EXPECT_FALSE(nativeui::meetingMediaAllowed(31 * kSecond, 30 * kSecond, false));
  EXPECT_FALSE(nativeui::meetingMediaAllowed(0, 0, false));
  EXPECT_TRUE(nativeui::meetingMediaAllowed(60 * kSecond, 30 * kSecond, true));
  json const self = {{"client", "me"}, {"mic", false}, {"camera", false}};
  EXPECT_FALSE(nativeui::nativeStateHasLocalMedia(self));
  EXPECT_TRUE(nativeui::nativeStateHasLocalMedia(json{{"camera", true}}));
  json preview = self;
  preview["participants"] = {{{"id", "preview"}, {"camera", false}, {"mic", false}}};
  EXPECT_TRUE(nativeui::nativeStateHasLocalMedia(preview));
  json remote = self;
  remote["participants"] = {{{"id", "other"}, {"camera", true}}};
  EXPECT_FALSE(nativeui::nativeStateHasLocalMedia(remote));
}

// The page's device preferences go to the media settings file; a number
// beyond any integer is held at the nearest one (converting it was
// undefined and saved a volume of 1e300 as 0), then kept within range.
TEST(MeetingDevicePreferences, NumbersBeyondAnyIntegerAreSavedAtTheNearestOne) {
  hv::test::UiLoop loop;
  hv::test::FakeOwner owner{loop, userFolder() / "Halvio"};
  // Test mode is off here, as in the media-health test, where files are written only then.
  owner.test = false;
  // Points mediaSettingsPath at the temporary folder; the reset at the end keeps later tests from
  // writing there.
  setSettingsFolder(userFolder() / "Halvio");
  auto meeting = std::make_shared<nativeui::Meeting>(&owner, u"", false, false);
  // The file is read right after request returns, so the preferences are saved during the call:
  // volume 1e300 is stored as 100, quality -1e300 as the smallest 64-bit integer, and
  // frameInterval 67.9 is cut to 67.
  meeting->request(nativeui::meetingOrigin, json{{"type", "native-devices"},
                                                 {"cameras", json::array()},
                                                 {"microphones", json::array()},
                                                 {"preferences", {{"volume", 1e300}, {"quality", -1e300}, {"frameInterval", 67.9}}}}
                                               .dump());
  json const saved = json::parse(readFile(nativeui::mediaSettingsPath()));
  EXPECT_EQ(saved["Volume"], 100);
  EXPECT_EQ(saved["VideoQuality"], std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(saved["FrameInterval"], 67);
  EXPECT_EQ(nativeui::readMediaSettings(nativeui::mediaSettingsPath()).volume, 100);
  setSettingsFolder(std::nullopt);
}

// ---- with the browser

class MeetingPageTest : public testing::Test {
 protected:
  // Each test starts on the test page with a running browser; TearDown closes only what SetUp
  // produced, and closing ends that browser.
  void SetUp() override { meeting = hv::test::openOnTestPage(owner); }
  void TearDown() override {
    if (meeting) meeting->onWindowClosed();
  }

  // Runs a JavaScript function in the page with one JSON argument and returns its result as JSON;
  // it throws runtime_error while the page has no script context.
  json page(std::string const& function, json const& argument = nullptr) {
    return callPage(loop, *meeting, function, argument);
  }
  // Polls a value of the page until it satisfies done.
  json waitPage(std::string const& function, std::function<bool(json const&)> const& done) {
    // Up to 600 tries 50 ms apart, about 30 seconds plus the calls. A thrown call leaves the last
    // value in place, and the last value is returned even when done never held, so callers assert
    // on it instead of on a timeout. MEETING_TIMING in the environment prints each retry.
    json value;
    for (int i = 0; i < 600; ++i) {
      try {
        value = page(function);
      } catch (std::runtime_error const& e) {
        // Between two documents the page has no context for a moment.
        if (std::getenv("MEETING_TIMING")) std::fprintf(stderr, "retry: %s\n", e.what());
      }
      if (done(value)) return value;
      loop.runUntil([] { return false; }, 50ms);
    }
    return value;
  }
  // The replies the page has received, by id.
  json replyTo(json const& id) {
    // A single look at window.received, used to show that a reply has not come; the first message
    // with the id counts.
    json received = page("function () { return window.received; }");
    for (auto const& message : received)
      if (message.contains("id") && message["id"] == id) return message;
    return nullptr;
  }
  // Polls until a message with the id arrives; a later message with the same id replaces an
  // earlier one, and null comes back once polling gives up.
  json waitReply(json const& id) {
    json reply;
    waitPage("function () { return window.received; }", [&](json const& received) {
      for (auto const& message : received)
        if (message.contains("id") && message["id"] == id) reply = message;
      return !reply.is_null();
    });
    return reply;
  }
  // Posts through the page's own window.post, so the message takes the same way to the controller
  // as one the page sends itself.
  void call(json const& message) { page("function (m) { window.post(m); }", message); }

  // Members are built in this order and destroyed in reverse: the loop before the owner that uses
  // it, and the meeting last, so it is released first.
  hv::test::UiLoop loop;
  hv::test::FakeOwner owner{loop, userFolder() / "Halvio"};
  std::shared_ptr<nativeui::Meeting> meeting;
};

TEST_F(MeetingPageTest, ServesExactBytesAndTypesToThePage) {
  // Each name is fetched relative to the page's address, and the body comes back as an array of
  // byte values so it can be compared exactly.
  json const fetched = page(R"(async function () {
    const out = {};
    for (const name of ["index.html?room=1#top", "meeting.css", "meeting.js", "INDEX.HTML", "/"]) {
      const r = await fetch(name);
      out[name] = { status: r.status, type: r.headers.get("content-type"),
                    bytes: Array.from(new Uint8Array(await r.arrayBuffer())) };
    }
    return out;
  })");
  // The cast to unsigned char makes bytes above 127 come out as 128 to 255, as in the page's
  // Uint8Array, instead of negative numbers.
  auto bytes = [](std::string const& text) {
    return json(std::vector<int>(reinterpret_cast<unsigned char const*>(text.data()),
                                 reinterpret_cast<unsigned char const*>(text.data()) + text.size()));
  };
  auto const pageFiles = hv::test::testPageResources();
  EXPECT_EQ(fetched["index.html?room=1#top"]["bytes"], bytes(pageFiles.at(201)));
  EXPECT_EQ(fetched["index.html?room=1#top"]["type"], "text/html; charset=utf-8");
  EXPECT_EQ(fetched["meeting.js"]["bytes"], bytes(pageFiles.at(203)));
  EXPECT_EQ(fetched["meeting.js"]["type"], "application/javascript; charset=utf-8");
  // Not replaced by the test page: the program's own style sheet, with its
  // non-ASCII bytes as they are.
  EXPECT_EQ(fetched["meeting.css"]["bytes"], bytes(nativeui::resourceBytes(202)));
  EXPECT_EQ(fetched["meeting.css"]["type"], "text/css; charset=utf-8");
  // A wrong-case name and the root both get 404 with an empty body, yet still declare HTML in
  // UTF-8.
  for (char const* missing : {"INDEX.HTML", "/"}) {
    EXPECT_EQ(fetched[missing]["status"], 404) << missing;
    EXPECT_EQ(fetched[missing]["bytes"], json::array()) << missing;
    EXPECT_EQ(fetched[missing]["type"], "text/html; charset=utf-8") << missing;
  }
}

TEST_F(MeetingPageTest, PageStaysOnItsOriginAndOpensNoWindow) {
  // pageToken differs for each document, so it tells whether a navigation actually replaced the
  // page.
  json const before = page("function () { return [window.pageToken, location.href]; }");
  for (char const* target : {"https://example.org/next", "https://evil.example/https://halvio-meeting.local/index.html"}) {
    page("function (u) { location.href = u; }", target);
    // A request of the same page through the resource server afterwards:
    // the refused navigation was answered before it.
    page("async function () { await fetch('meeting.css'); }");
    EXPECT_EQ(page("function () { return [window.pageToken, location.href]; }"), before) << target;
  }
  // window.open yields null for a page of the origin as well as for any other address, so no
  // second window appears.
  EXPECT_EQ(page("function () { return window.open('index.html?popup') === null; }"), true);
  EXPECT_EQ(page("function () { return window.open('https://example.org/') === null; }"), true);

  // A navigation within the origin goes through: the search becomes "?next" and the new document
  // has a new token; waitPage rides out the moment without a script context.
  page("function () { location.href = 'index.html?next'; }");
  json const after = waitPage("function () { return [window.pageToken, location.search]; }",
                              [&](json const& v) { return v.is_array() && v[1] == "?next"; });
  EXPECT_EQ(after[1], "?next");
  EXPECT_NE(after[0], before[0]);
}

TEST_F(MeetingPageTest, LocationAndNotificationsAreDenied) {
  EXPECT_EQ(page("function () { return permissionState('geolocation'); }"), "denied");
  EXPECT_EQ(page("function () { return permissionState('notifications'); }"), "denied");
  EXPECT_EQ(page("function () { return Notification.permission; }"), "denied");
  // Without any command the camera is denied as well.
  EXPECT_EQ(page("function () { return permissionState('camera'); }"), "denied");
}

TEST_F(MeetingPageTest, CameraIsDeniedBeforeAnyCommand) {
  // tryCamera reports the error a camera request ends with, and the controller's grant flag stays
  // off.
  EXPECT_EQ(page("function () { return tryCamera(); }"), "NotAllowedError");
  EXPECT_FALSE(meeting->bridge.mediaGranted);
}

struct WindowCase {
  int secondsAfter;
  char const* outcome;
};

class MeetingPermissionWindowTest : public MeetingPageTest, public testing::WithParamInterface<WindowCase> {};

// A camera command opens a grant window of 30 seconds on the fake clock. fireTimers runs the
// timers due at owner.now: at 29 s the camera still starts ("live"); at 31 s the grant has been
// withdrawn and the page sees "denied" first.
TEST_P(MeetingPermissionWindowTest, CameraOnlyWithinTheWindowOfACommand) {
  meeting->sendControl({{"action", "camera"}});
  ASSERT_EQ(waitPage("function () { return permissionState('camera'); }",
                     [](json const& v) { return v == "granted"; }),
            "granted");
  owner.now += GetParam().secondsAfter * kSecond;
  owner.fireTimers();
  // The page's permission state changes only on a withdrawal, so the denial is awaited before the
  // camera is tried.
  if (std::string(GetParam().outcome) != "live") {
    ASSERT_EQ(waitPage("function () { return permissionState('camera'); }",
                       [](json const& v) { return v == "denied"; }),
              "denied");
  }
  EXPECT_EQ(page("function () { return tryCamera(); }"), GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(Seconds, MeetingPermissionWindowTest,
                         testing::Values(WindowCase{29, "live"}, WindowCase{31, "NotAllowedError"}));

TEST_F(MeetingPageTest, ALiveTrackKeepsThePermissionPastTheWindow) {
  meeting->sendControl({{"action", "camera"}});
  waitPage("function () { return permissionState('camera'); }", [](json const& v) { return v == "granted"; });
  owner.now += 29 * kSecond;
  owner.fireTimers();
  // At 29 s the camera still starts, which gives the page a live track.
  ASSERT_EQ(page("function () { return tryCamera(); }"), "live");
  // The page's report of its own camera, sent through the bridge, is what marks local media live;
  // not having joined a call does not matter.
  call({{"type", "native-state"}, {"client", "me"}, {"camera", true}, {"mic", false}, {"joined", false}});
  ASSERT_TRUE(loop.runUntil([&] { return meeting->bridge.localMediaLive; }));
  owner.now += 31 * kSecond;  // 60 s after the command
  owner.fireTimers();
  // At 60 s the command's window has long passed, yet the live track keeps the grant.
  EXPECT_TRUE(meeting->bridge.mediaGranted);
  // Denial would end the track within moments; a round trip later it lives.
  page("async function () { await new Promise(r => setTimeout(r, 100)); }");
  EXPECT_EQ(page("function () { return window.track.readyState; }"), "live");
  EXPECT_EQ(page("function () { return permissionState('camera'); }"), "granted");

  // Once the page reports no local device, the timer takes it away.
  call({{"type", "native-state"}, {"client", "me"}, {"camera", false}, {"mic", false}});
  ASSERT_TRUE(loop.runUntil([&] { return !meeting->bridge.localMediaLive; }));
  // The grant goes with the report itself; the fake clock is not moved again.
  EXPECT_FALSE(meeting->bridge.mediaGranted);
  EXPECT_EQ(waitPage("function () { return permissionState('camera'); }", [](json const& v) { return v == "denied"; }),
            "denied");
}

// A message posted from a frame inside the page, not from the main document, gets no reply; the
// reply to 8 shows the main document is heard, and 7 is checked only after it.
TEST_F(MeetingPageTest, OnlyTheMainDocumentOfTheOriginIsHeard) {
  page("function (m) { return postFromDataFrame(m); }",
       json{{"id", 7}, {"request", {{"action", "bootstrap"}}}});
  call({{"id", 8}, {"request", {{"action", "bootstrap"}}}});
  EXPECT_FALSE(waitReply(8).is_null());
  EXPECT_TRUE(replyTo(7).is_null());
  // A message handed to the controller from anywhere else changes nothing.
  meeting->request("https://example.org/", R"({"id":9,"request":{"action":"join"}})");
  meeting->request("https://halvio-meeting.local.evil/", R"({"id":9,"request":{"action":"join"}})");
  // Neither of those addresses sets the call flag or reaches the core.
  EXPECT_FALSE(meeting->call.callActive);
  // owner.calls is read only under callsLock, as everywhere in these tests.
  std::lock_guard guard(owner.callsLock);
  EXPECT_TRUE(owner.calls.empty());
}

// Four malformed posts: an id that is not an integer, an action not on the list, a request that is
// a string and an action that is a number. Only the bootstrap with id 2 is answered, received
// holds exactly that reply, and bootstrap never calls the core.
TEST_F(MeetingPageTest, MalformedCallsAndUnlistedActionsGetNoReply) {
  call({{"id", 2.5}, {"request", {{"action", "bootstrap"}}}});
  call({{"id", 3}, {"request", {{"action", "dropDatabase"}}}});
  call({{"id", 4}, {"request", "bootstrap"}});
  call({{"id", 5}, {"request", {{"action", 12}}}});
  call({{"id", 2}, {"request", {{"action", "bootstrap"}}}});
  EXPECT_FALSE(waitReply(2).is_null());
  json const received = page("function () { return window.received; }");
  EXPECT_EQ(received.size(), 1u) << received.dump();
  std::lock_guard guard(owner.callsLock);
  EXPECT_TRUE(owner.calls.empty());
}

TEST_F(MeetingPageTest, BootstrapAnswersFromTheProfileAsItWasWhenTheCallCame) {
  call({{"id", 1}, {"request", {{"action", "bootstrap"}}}});
  // With an empty profile and no invitation, bootstrap gives the default name, empty texts, no
  // automatic join and no ICE servers.
  EXPECT_EQ(waitReply(1)["result"], (json{{"name", "Halvio kullanıcısı"},
                                          {"email", ""},
                                          {"photoURL", ""},
                                          {"code", ""},
                                          {"desktopCall", false},
                                          {"autoJoin", false},
                                          {"iceServers", json::array()}}));

  // Jobs are held, so the bootstrap's answer is built later than its message arrives.
  owner.holdJobs = true;
  owner.profile = {{"name", "Ayşe"}, {"email", "ayse@example.org"}, {"photoURL", "https://p/1"}};
  meeting->call.inviteCode = u"0123456789abcdef01234567";
  call({{"id", 2}, {"request", {{"action", "bootstrap"}}}});
  // The page's message reaches the controller before the job is held.
  page("async function () { await fetch('meeting.css'); }");
  ASSERT_TRUE(loop.runUntil([&] { return owner.holdJobs && !meeting->closed; }));
  // A pause that gives the message time to be handled and its job to be queued.
  loop.runUntil([] { return false; }, 200ms);
  // Changing the code and the profile now leaves the answer as it was: it holds what was there
  // when the message came.
  meeting->call.inviteCode = u"changed";
  owner.profile = json::object();
  owner.releaseJobs();
  json const result = waitReply(2)["result"];
  EXPECT_EQ(result["code"], "0123456789abcdef01234567");
  EXPECT_EQ(result["name"], "Ayşe");
  EXPECT_EQ(result["email"], "ayse@example.org");
}

// Another account signs in, or none is: the page that started for the one
// before ends quietly (nothing on the status line, its pending invitation
// gone), its browser ends without the window waiting for it, the answer to
// a call it made reaches no later page, and the next action starts a page
// that asks anew whose it is.
TEST_F(MeetingPageTest, AnotherAccountEndsThePageQuietlyAndTheNextOneAsksAnew) {
  owner.profile = {{"name", "Ayşe"}};
  // The core answers any call with a member list; the poll with id 7 is still held as a job when
  // the account changes.
  owner.core = [](void*, json const&, bool) -> json { return {{"members", {"Ayşe'nin odası"}}}; };
  meeting->call.inviteCode = u"0123456789abcdef01234567";
  owner.holdJobs = true;
  call({{"id", 7}, {"request", {{"action", "poll"}, {"room", "0123456789abcdef01234567"}, {"client", "k"}}}});
  // The page's message reaches the controller before the job is held.
  page("async function () { await fetch('meeting.css'); }");
  // Taken before the change, as accountChanged drops the webView.
  pid_t const group = meeting->bridge.webView->pid();

  // Signing out ends the page and its browser, clears the pending invitation and shows nothing on
  // the status line.
  meeting->accountChanged(false);
  EXPECT_FALSE(meeting->bridge.webView);
  EXPECT_TRUE(meeting->bridge.engineStopped);
  EXPECT_FALSE(meeting->bridge.pageReady);
  EXPECT_TRUE(meeting->call.inviteCode.empty());
  EXPECT_FALSE(meeting->layout.statusShown);

  owner.profile = {{"name", "Berk"}};
  // A newly signed-in account starts no browser by itself; the next command does.
  meeting->accountChanged(true);
  EXPECT_FALSE(meeting->bridge.engineStarting);
  meeting->sendControl({{"action", "refresh-devices"}});
  ASSERT_TRUE(loop.runUntil([&] { return meeting->bridge.pageReady; }, 120s));
  // The old page's call is answered only now, with the new page there; the
  // old browser ends beside it, off the UI thread.
  owner.releaseJobs();
  ASSERT_TRUE(loop.runUntil([&] { return processGroupGone(group); }, 30s));
  call({{"id", 1}, {"request", {{"action", "bootstrap"}}}});
  // The new page's own bootstrap gives the new profile and no code.
  json const result = waitReply(1)["result"];
  EXPECT_EQ(result["name"], "Berk");
  EXPECT_EQ(result["code"], "");
  // The held poll of the old page reached no page: the new one never received id 7.
  EXPECT_TRUE(replyTo(7).is_null());
}

// An accepted invitation joins its room by itself on the page it opened,
// and on no page a restarted browser makes afterwards, whether that first
// page asked for its start-up or died first: there the user joins by
// asking. The invitation itself stays offered.
TEST_F(MeetingPageTest, OnlyTheInvitationsFirstPageJoinsByItself) {
  std::u16string const room = u"0123456789abcdef01234567";
  // Once with the first page asking for its start-up, once with that page killed before it does.
  for (bool firstAsked : {true, false}) {
    // Closes the page open before, the fixture's or the last round's, so each round starts on a
    // fresh page opened for the invitation.
    meeting->onWindowClosed();
    meeting = hv::test::openOnTestPage(owner, room, false, true);
    int id = 1;
    auto bootstrap = [&] {
      call({{"id", id}, {"request", {{"action", "bootstrap"}}}});
      return waitReply(id++)["result"];
    };
    if (firstAsked) {
      json const first = bootstrap();
      // The first page to ask gets the invitation with an automatic join.
      EXPECT_EQ(first["autoJoin"], true);
      EXPECT_EQ(first["code"], "0123456789abcdef01234567");
    }
    ::kill(-meeting->bridge.webView->pid(), SIGKILL);
    ASSERT_TRUE(loop.runUntil([&] { return meeting->bridge.engineStopped; }));
    // Only opening the device settings starts the next browser.
    meeting->sendControl({{"action", "refresh-devices"}});
    ASSERT_TRUE(loop.runUntil([&] { return meeting->bridge.pageReady; }, 120s));
    json const restarted = bootstrap();
    // The restarted browser's page still gets the code, but never the automatic join, whether or
    // not the first page took it.
    EXPECT_EQ(restarted["autoJoin"], false) << firstAsked;
    EXPECT_EQ(restarted["code"], "0123456789abcdef01234567") << firstAsked;
  }
}

TEST_F(MeetingPageTest, FailingJoinAndLeaveSetTheCallFlags) {
  // The core fails join and leave, and answers anything else with a room and members.
  owner.core = [](void*, json const& request, bool) -> json {
    std::string const action = request["request"]["action"];
    if (action == "join" || action == "leave") throw std::runtime_error("Hesap servisi başarısız.");
    return {{"room", "r2"}, {"members", json::object()}};
  };
  // A room and client from before, to show that a failed join puts them back.
  meeting->call.room = "r0";
  meeting->call.client = "c0";
  owner.holdJobs = true;
  call({{"id", 1}, {"request", {{"action", "join"}, {"client", "c1"}, {"room", "r1"}}}});
  // The call counts as active from the moment the join is handled, before its job has run.
  ASSERT_TRUE(loop.runUntil([&] { return meeting->call.callActive; }));
  owner.releaseJobs();
  EXPECT_EQ(waitReply(1)["error"], "Hesap servisi başarısız.");
  // After the failure the flag is off, and room and client are the earlier ones, not those the
  // join asked for.
  EXPECT_FALSE(meeting->call.callActive);
  EXPECT_EQ(meeting->call.room, "r0");
  EXPECT_EQ(meeting->call.client, "c0");
  {
    std::lock_guard guard(owner.callsLock);
    ASSERT_EQ(owner.calls.size(), 1u);
    // The join went to the host handle as a host command: the page's request wrapped in an account
    // message with the action "meeting".
    auto const& [handle, sent, hostCommand] = owner.calls[0];
    EXPECT_EQ(handle, owner.host);
    EXPECT_TRUE(hostCommand);
    EXPECT_EQ(sent, (json{{"Kind", "account"},
                          {"action", "meeting"},
                          {"request", {{"action", "join"}, {"client", "c1"}, {"room", "r1"}}}}));
  }

  // A failed leave still ends the call and drops the invitation.
  meeting->call.callActive = true;
  meeting->call.inviteCode = u"0123456789abcdef01234567";
  call({{"id", 2}, {"request", {{"action", "leave"}, {"client", "c1"}, {"room", "r1"}}}});
  EXPECT_EQ(waitReply(2)["error"], "Hesap servisi başarısız.");
  EXPECT_FALSE(meeting->call.callActive);
  EXPECT_TRUE(meeting->call.inviteCode.empty());
}

TEST_F(MeetingPageTest, SuccessfulJoinTakesTheRequestedRoomWhenTheReplyNamesNone) {
  // The core names a room only for "create".
  owner.core = [](void*, json const& request, bool) -> json {
    if (request["request"]["action"] == "create") return {{"room", "created0000000000000000aa"}};
    return {{"members", json::object()}, {"signals", json::array()}};
  };
  call({{"id", 1}, {"request", {{"action", "join"}, {"client", "c1"}, {"room", "r1"}}}});
  EXPECT_EQ(waitReply(1)["result"]["signals"], json::array());
  EXPECT_TRUE(meeting->call.callActive);
  // The join's reply names no room, so the room and client the page asked for are kept.
  EXPECT_EQ(meeting->call.room, "r1");
  EXPECT_EQ(meeting->call.client, "c1");
  call({{"id", 2}, {"request", {{"action", "create"}, {"client", "c2"}, {"room", ""}, {"title", "Görüşme"}}}});
  waitReply(2);
  // For "create" the room comes from the reply, the page having sent an empty one; the client
  // still comes from the request.
  EXPECT_EQ(meeting->call.room, "created0000000000000000aa");
  EXPECT_EQ(meeting->call.client, "c2");
}

TEST_F(MeetingPageTest, DesktopInvitationGoesToTheFirstOpenSessionElseTheHost) {
  // Their addresses are the handles the core receives, so it can tell which session it was called
  // for.
  int first = 0, second = 0;
  owner.core = [&](void* handle, json const&, bool hostCommand) -> json {
    // Any host command fails, so without a session the page gets the host's error.
    if (hostCommand) throw std::runtime_error("Önce uzak masaüstü bağlantısı kurun.");
    return {{"ok", true}, {"via", handle == &second ? "second" : "other"}};
  };
  // A shared_ptr whose deleter does nothing: the connection refers to the int without owning it.
  auto const share = [](int& handle) { return CoreConnection(std::shared_ptr<void>(&handle, [](void*) {})); };
  // The entry marked true is passed over, and the invitation goes to the first entry marked false.
  owner.viewerList = {{share(first), true}, {share(second), false}};
  json const room = "0123456789abcdef01234567";
  call({{"id", 1}, {"request", {{"action", "inviteDesktop"}, {"client", "c"}, {"room", room}}}});
  EXPECT_EQ(waitReply(1)["result"]["via"], "second");
  owner.viewerList.clear();
  call({{"id", 2}, {"request", {{"action", "inviteDesktop"}, {"client", "c"}, {"room", room}}}});
  EXPECT_EQ(waitReply(2)["error"], "Önce uzak masaüstü bağlantısı kurun.");
  std::lock_guard guard(owner.callsLock);
  ASSERT_EQ(owner.calls.size(), 2u);
  // The session is sent a media-invite naming the room, not the page's request; with no session
  // left, the second invitation went to the host.
  EXPECT_EQ(std::get<1>(owner.calls[0]), (json{{"Kind", "media-invite"}, {"Room", room}}));
  EXPECT_EQ(std::get<0>(owner.calls[1]), owner.host);
}

// The session ends (its share goes, as an ended session lets go of its
// handle) while the invitation's job waits: the job still calls the core
// with an open handle, and the handle closes only once the job is done.
TEST_F(MeetingPageTest, ADesktopInvitationKeepsTheSessionsHandleOpenUntilItsCall) {
  int handle = 0;
  std::atomic<bool> closed{false};
  std::atomic<int> callsOnClosed{0};
  // Counts calls made with the handle after its deleter has run.
  owner.core = [&](void* called, json const&, bool) -> json {
    if (called == &handle && closed) ++callsOnClosed;
    return {{"ok", true}};
  };
  // The deleter marks the handle closed, so the test sees when the last share of it is gone.
  owner.viewerList = {{CoreConnection(std::shared_ptr<void>(&handle, [&](void*) { closed = true; })), false}};
  owner.holdJobs = true;
  call({{"id", 1}, {"request", {{"action", "inviteDesktop"}, {"client", "c"}, {"room", "0123456789abcdef01234567"}}}});
  // The page's message reaches the controller before the job is held.
  page("async function () { await fetch('meeting.css'); }");
  loop.runUntil([] { return false; }, 200ms);
  // Emptying the list drops the owner's share; the held job's share keeps the handle open.
  owner.viewerList.clear();
  EXPECT_FALSE(closed);
  owner.releaseJobs();
  EXPECT_EQ(waitReply(1)["result"]["ok"], true);
  // Once the job has called the core and finished, its share goes and the handle closes.
  EXPECT_TRUE(loop.runUntil([&] { return closed.load(); }));
  // The core was never called with a closed handle.
  EXPECT_EQ(callsOnClosed, 0);
  std::lock_guard guard(owner.callsLock);
  ASSERT_EQ(owner.calls.size(), 1u);
  EXPECT_EQ(std::get<0>(owner.calls[0]), &handle);
}

TEST_F(MeetingPageTest, DesktopInvitationsAreCheckedByTheRealCore) {
  // The real core library; the host handle it makes replaces the owner's and is closed at the end.
  auto const& core = hv::test::CoreLibrary::load();
  void* host = core.host(nullptr, nullptr, nullptr, u"");
  ASSERT_NE(host, nullptr);
  owner.host = host;
  // Calls the library's host-command or request entry with the JSON text and turns an "Error"
  // member into an exception, which the page receives as its error.
  owner.core = [&core](void* handle, json const& request, bool hostCommand) -> json {
    json reply = json::parse(core.call(hostCommand ? core.hostCommand : core.request, handle, request.dump()));
    if (reply.is_object() && reply.contains("Error")) throw std::runtime_error(reply["Error"].get<std::string>());
    return reply;
  };
  call({{"id", 1}, {"request", {{"action", "inviteDesktop"}, {"client", "c"}, {"room", "0123456789abcdef01234567"}}}});
  // The two codes differ only in the case of their letters, and the core answers them with
  // different errors.
  call({{"id", 2}, {"request", {{"action", "inviteDesktop"}, {"client", "c"}, {"room", "0123456789ABCDEF01234567"}}}});
  EXPECT_EQ(waitReply(1)["error"], "Önce uzak masaüstü bağlantısı kurun.");
  EXPECT_EQ(waitReply(2)["error"], "Görüşme kodu geçersiz.");
  core.close(host);
}

TEST_F(MeetingPageTest, MediaHealthIsWrittenOnlyOutsideTestMode) {
  auto const file = userFolder() / "Halvio" / "meeting-diagnostics.json";
  // Deleted first, so a file from an earlier test cannot pass the check.
  std::filesystem::remove(file);
  json const health = {{"type", "media-health"},
                       {"microphone", nullptr},
                       {"connections", json::array()},
                       {"frameAwaitingAcknowledgement", false}};
  call(health);
  // A bootstrap round trip after the health message gives the controller time to handle it before
  // the file is checked.
  call({{"id", 1}, {"request", {{"action", "bootstrap"}}}});
  waitReply(1);
  EXPECT_FALSE(std::filesystem::exists(file));

  // Outside test mode the same message is written, with the program's version added.
  owner.test = false;
  call(health);
  call({{"id", 2}, {"request", {{"action", "bootstrap"}}}});
  waitReply(2);
  json expected = health;
  expected["version"] = "1.2.3";
  // Written as JSON indented by two spaces, in nlohmann's sorted key order, which puts
  // "connections" before "frameAwaitingAcknowledgement"; no ".tmp" file is left beside it.
  EXPECT_EQ(readFile(file), expected.dump(2));
  EXPECT_LT(readFile(file).find("\"connections\""), readFile(file).find("\"frameAwaitingAcknowledgement\""));
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

TEST_F(MeetingPageTest, NativeStateIsIgnoredUnderTheDesignPreview) {
  // A state saying the page joined room r9 as client c9.
  json const state = {{"type", "native-state"}, {"joined", true}, {"room", "r9"}, {"client", "c9"}};
  meeting->layout.designPreview = true;
  call(state);
  call({{"id", 1}, {"request", {{"action", "bootstrap"}}}});
  waitReply(1);
  // Under the design preview the state changes nothing.
  EXPECT_FALSE(meeting->call.joined);
  EXPECT_EQ(meeting->call.room, "");
  meeting->layout.designPreview = false;
  call(state);
  ASSERT_TRUE(loop.runUntil([&] { return meeting->call.joined; }));
  EXPECT_EQ(meeting->call.room, "r9");
  // Otherwise it sets joined, the room and the active-call flag.
  EXPECT_TRUE(meeting->call.callActive);
}

TEST_F(MeetingPageTest, GestureCommandsRunWithActivationOthersArriveAsMessages) {
  meeting->sendControl({{"action", "mic"}});
  // The camera command carries its own type, which is replaced.
  meeting->sendControl({{"action", "camera"}, {"type", "other"}});
  meeting->sendControl({{"action", "sound"}});
  json const controls = waitPage("function () { return window.controls; }", [](json const& v) { return v.size() >= 2; });
  // mic and sound reach window.controls and run with user activation; camera arrives in received
  // as a plain message.
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[0]["command"], (json{{"action", "mic"}, {"type", "native-control"}}));
  EXPECT_EQ(controls[0]["activation"], true);
  EXPECT_EQ(controls[1]["command"]["action"], "sound");
  json const received = waitPage("function () { return window.received; }", [](json const& v) { return !v.empty(); });
  EXPECT_EQ(received, json::array({{{"action", "camera"}, {"type", "native-control"}}}));
  // Running a command with activation leaves the page marked as having been activated.
  EXPECT_EQ(page("function () { return navigator.userActivation.hasBeenActive; }"), true);
}

TEST(MeetingControlTest, NothingIsSentBeforeThePageIsReadyOrAfterClose) {
  hv::test::UiLoop loop;
  hv::test::FakeOwner owner(loop, userFolder() / "Halvio");
  owner.resources = hv::test::testPageResources();
  auto meeting = std::make_shared<nativeui::Meeting>(&owner, u"", false, false);
  // Opened directly rather than through the helper, so commands can be given before the page has
  // loaded.
  meeting->open();
  meeting->sendControl({{"action", "camera"}});
  meeting->sendControl({{"action", "mic"}});
  // Camera and mic given before the first page is ready open no grant window.
  EXPECT_EQ(meeting->bridge.permissionDeadline, 0);
  ASSERT_TRUE(loop.runUntil([&] { return meeting->bridge.pageReady; }, 60s));
  // Nor do they reach the page once it is ready: both lists are empty.
  EXPECT_EQ(callPage(loop, *meeting, "function () { return [window.controls, window.received]; }"),
            json::array({json::array(), json::array()}));
  auto browser = meeting->bridge.webView;
  // Closing ends the call and the browser, and a camera command after it still opens no window.
  meeting->onWindowClosed();
  EXPECT_FALSE(meeting->call.callActive);
  EXPECT_TRUE(browser->closed());
  meeting->sendControl({{"action", "camera"}});
  EXPECT_EQ(meeting->bridge.permissionDeadline, 0);
}

// ---- lifetime

TEST(MeetingLifetimeTest, AKilledBrowserStopsThePageAndFreesTheCall) {
  hv::test::UiLoop loop;
  hv::test::FakeOwner owner(loop, userFolder() / "Halvio");
  auto meeting = hv::test::openOnTestPage(owner);
  // Made the only meeting window, so anyMeetingInCall depends on this meeting alone.
  nativeui::meetingWindows = {meeting};
  meeting->call.callActive = true;
  EXPECT_TRUE(nativeui::anyMeetingInCall());
  pid_t const group = meeting->bridge.webView->pid();
  auto const profile = meeting->bridge.webView->profile();
  ASSERT_TRUE(std::filesystem::exists(profile));
  ::kill(-group, SIGKILL);
  // The controller notices the death, stops the page, frees the call and reports it on the status
  // line.
  ASSERT_TRUE(loop.runUntil([&] { return meeting->bridge.engineStopped; }));
  EXPECT_FALSE(meeting->bridge.pageReady);
  EXPECT_FALSE(meeting->call.callActive);
  EXPECT_FALSE(nativeui::anyMeetingInCall());
  EXPECT_EQ(meeting->layout.statusText, u"Toplantı motoru durdu. Bir sonraki işlemde yeniden başlatılacak.");
  EXPECT_TRUE(meeting->layout.statusShown);
  // The browser's profile folder is removed and its process group is gone.
  EXPECT_FALSE(std::filesystem::exists(profile));
  EXPECT_TRUE(processGroupGone(group));
  // The page stays the one Contacts and Messenger open: its next action
  // starts the engine again.
  EXPECT_EQ(nativeui::reusableMeeting(false), meeting);
  // releaseMeetings empties the list of meeting windows.
  nativeui::releaseMeetings();
  EXPECT_TRUE(nativeui::meetingWindows.empty());
}

TEST(MeetingLifetimeTest, TextsWhenTheBrowserCannotRun) {
  auto const scripts = hv::test::makeTempFolder("meeting-start-scripts");
  // Keeps the DevTools descriptors open and answers nothing.
  auto const silent = scripts / "silent-browser";
  {
    std::ofstream out(silent);
    out << "#!/bin/sh\nexec sleep 30\n";
  }
  // Read, write and run for the owner, so the script can be launched.
  std::filesystem::permissions(silent, std::filesystem::perms::owner_all);
  // Each case makes the start fail another way: a program that does not exist, one that exits at
  // once, one that never answers within the one-second limit, and a product folder set to a path
  // named camera.y4m under the real one.
  struct Case {
    std::string program;
    bool productIsFile;
    char const* text;
  } const cases[] = {
      {"/nonexistent/chromium", false, "Toplantı çalışma zamanı yüklenemedi."},
      {"/bin/false", false, "Toplantı çalışma zamanı geçersiz."},
      {silent.string(), false, "Toplantı çalışma zamanı geçersiz."},
      {"", true, "Toplantı çalışma zamanı hazırlanamadı."},
  };
  for (auto const& c : cases) {
    auto const folder = hv::test::makeTempFolder("meeting-start");
    hv::test::UiLoop loop;
    struct Owner : hv::test::FakeOwner {
      using FakeOwner::FakeOwner;
      browser::LaunchOptions browserOptions() const override {
        auto options = FakeOwner::browserOptions();
        if (!program.empty()) options.program = program;
        if (productIsFile) options.productFolder = productFolder / "camera.y4m";
        // One second for an answer, so the silent case fails quickly.
        options.answerLimit = std::chrono::seconds(1);
        return options;
      }
      std::string program;
      bool productIsFile = false;
    } owner(loop, folder);
    owner.program = c.program;
    owner.productIsFile = c.productIsFile;
    auto meeting = std::make_shared<nativeui::Meeting>(&owner, u"", false, false);
    meeting->open();
    // A failed start sets the status text, so its appearance ends the wait.
    EXPECT_TRUE(loop.runUntil([&] { return !meeting->layout.statusText.empty(); }, 60s)) << c.text;
    EXPECT_EQ(nativeui::toUtf8(meeting->layout.statusText), c.text) << c.program;
    EXPECT_FALSE(meeting->bridge.pageReady);
    // Nothing of a failed start is left behind: no profile, no process.
    for (auto const& entry : std::filesystem::directory_iterator(folder))
      EXPECT_EQ(entry.path().filename().string().rfind("MeetingBrowser-", 0), std::string::npos) << entry.path();
    std::filesystem::remove_all(folder);
  }
  std::filesystem::remove_all(scripts);
}

// The browser died; what the user does meanwhile all reaches the new page,
// in order (an accepted invitation is an "invite" and a "join"). A command
// that needs no page starts no browser.
TEST(MeetingLifetimeTest, EveryCommandGivenWhileTheBrowserIsDownReachesTheNewPageInOrder) {
  hv::test::UiLoop loop;
  hv::test::FakeOwner owner(loop, userFolder() / "Halvio");
  auto meeting = hv::test::openOnTestPage(owner);
  pid_t const group = meeting->bridge.webView->pid();
  ::kill(-group, SIGKILL);
  ASSERT_TRUE(loop.runUntil([&] { return meeting->bridge.engineStopped; }));
  // These three need no page: they start neither the engine nor a browser.
  for (char const* action : {"stop-preview", "leave", "focus"}) {
    meeting->sendControl({{"action", action}});
    EXPECT_FALSE(meeting->bridge.engineStarting) << action;
    EXPECT_FALSE(meeting->bridge.webView) << action;
  }
  json const commands[] = {{{"action", "invite"}, {"room", "0123456789abcdef01234567"}},
                           {{"action", "join"}},
                           {{"action", "volume"}, {"value", 40}}};
  // The invitation starts the engine at once; the join waits behind it.
  meeting->sendControl(commands[0]);
  EXPECT_TRUE(meeting->bridge.engineStarting);
  meeting->sendControl(commands[1]);
  ASSERT_TRUE(loop.runUntil([&] { return meeting->bridge.webView != nullptr; }, 60s));
  // Started, not loaded yet: this one waits as well.
  if (!meeting->bridge.pageReady) meeting->sendControl(commands[2]);
  ASSERT_TRUE(loop.runUntil([&] { return meeting->bridge.pageReady; }, 60s));
  // At loading, every waiting command goes to the page and the queue empties.
  EXPECT_TRUE(meeting->bridge.waitingControls.empty());
  json expected = json::array();
  // Each command arrives as given, with type native-control added, in the order it was given.
  for (auto const& command : commands) {
    json sent = command;
    sent["type"] = "native-control";
    expected.push_back(sent);
  }
  json received;
  loop.runUntil([&] {
    received = callPage(loop, *meeting, "function () { return window.received; }");
    return received.size() >= 3;
  }, 30s);
  EXPECT_EQ(received, expected);
  // A new browser, with another pid.
  EXPECT_NE(meeting->bridge.webView->pid(), group);
  meeting->onWindowClosed();
}

// While the browser is down a stop takes back the start it follows: the
// preview the dialog started before it closed, the call the user left. A
// browser that dies before its page has loaded takes what waited for it
// along; the next page gets only what was asked after that.
TEST(MeetingLifetimeTest, AStopTakesBackItsWaitingStartAndABrowserDeadBeforeLoadingLeavesNothingWaiting) {
  hv::test::UiLoop loop;
  hv::test::FakeOwner owner(loop, userFolder() / "Halvio");
  auto meeting = hv::test::openOnTestPage(owner);
  auto killBrowser = [&] {
    ::kill(-meeting->bridge.webView->pid(), SIGKILL);
    return loop.runUntil([&] { return meeting->bridge.engineStopped; });
  };
  auto waiting = [&] {
    json actions = json::array();
    // The actions of the commands waiting for the next page, in order.
    for (auto const& command : meeting->bridge.waitingControls) actions.push_back(command["action"]);
    return actions;
  };
  ASSERT_TRUE(killBrowser());

  meeting->sendControl({{"action", "refresh-devices"}});
  meeting->sendControl({{"action", "preview"}});
  meeting->sendControl({{"action", "start"}, {"desktop", false}});
  meeting->sendControl({{"action", "stop-preview"}});
  // stop-preview removed the waiting preview; the other commands keep their places.
  EXPECT_EQ(waiting(), json::array({"refresh-devices", "start"}));
  meeting->sendControl({{"action", "invite"}, {"room", "0123456789abcdef01234567"}});
  meeting->sendControl({{"action", "join"}});
  // The leave removes the waiting join.
  meeting->sendControl({{"action", "leave"}});
  // The invitation stays: the call button still offers to join it.
  EXPECT_EQ(waiting(), json::array({"refresh-devices", "invite"}));

  // The new browser dies while its page loads.
  ASSERT_TRUE(loop.runUntil([&] { return meeting->bridge.webView != nullptr; }, 60s));
  // This case needs the kill to come before the page is ready.
  ASSERT_FALSE(meeting->bridge.pageReady);
  ASSERT_TRUE(killBrowser());
  // The browser's death drops every waiting command and starts no new browser by itself.
  EXPECT_EQ(waiting(), json::array());
  EXPECT_FALSE(meeting->bridge.engineStarting);

  // Only a command given afterwards starts the next browser, and only it reaches the new page.
  meeting->sendControl({{"action", "volume"}, {"value", 40}});
  ASSERT_TRUE(loop.runUntil([&] { return meeting->bridge.pageReady; }, 60s));
  // Everything sent at the load has arrived once the page answers.
  json const received = callPage(loop, *meeting, "function () { return window.received; }");
  EXPECT_EQ(received, json::array({{{"action", "volume"}, {"value", 40}, {"type", "native-control"}}}));
  // No grant is open on the new page.
  EXPECT_FALSE(meeting->bridge.mediaGranted);
  meeting->onWindowClosed();
}

// The browser names each camera by an id that the next run of it, with a
// profile of its own, names the same way; another user's browser names it
// differently.
TEST(MeetingLifetimeTest, ADeviceKeepsItsIdAcrossRunsOfTheBrowser) {
  auto const other = hv::test::makeTempFolder("meeting-device-ids");
  // Runs one browser with the given product folder and returns the ids of its video inputs.
  auto deviceIds = [](std::filesystem::path const& productFolder) {
    hv::test::UiLoop loop;
    hv::test::FakeOwner owner(loop, productFolder);
    auto meeting = hv::test::openOnTestPage(owner);
    // The browser names devices only to a page that may use them.
    meeting->sendControl({{"action", "preview"}});
    json const ids = callPage(loop, *meeting, R"(async function () {
      return (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === "videoinput").map((d) => d.deviceId);
    })");
    meeting->onWindowClosed();
    return ids;
  };
  json const first = deviceIds(userFolder() / "Halvio");
  // Exactly one camera is seen, with a non-empty id.
  ASSERT_EQ(first.size(), 1u) << first.dump();
  EXPECT_FALSE(first[0].get<std::string>().empty());
  // A second run with the same product folder gives the same id; a run with another folder gives
  // another.
  EXPECT_EQ(deviceIds(userFolder() / "Halvio"), first);
  EXPECT_NE(deviceIds(other), first);
  std::filesystem::remove_all(other);
}

// A program killed in its first meeting could not keep its browser's
// device ids: the next start takes them from the profile it left, unless
// ids are kept already or the browser was killed while writing them.
TEST(MeetingLifetimeTest, AKilledProgramsDeviceIdsAreKeptAtTheNextStart) {
  auto const product = hv::test::makeTempFolder("meeting-stale-ids");
  auto leftBy = [&](std::string const& salts, std::string const& journal) {
    // The child exits at once and is reaped, so its pid names no running process, as with a
    // program that was killed.
    pid_t const gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    // A profile named like the browser's own, with the dead pid in it.
    auto const profile = product / ("MeetingBrowser-" + std::to_string(gone) + "-x1y2z3") / "Default";
    std::filesystem::create_directories(profile);
    std::ofstream(profile / "MediaDeviceSalts") << salts;
    std::ofstream(profile / "MediaDeviceSalts-journal") << journal;
  };
  auto const kept = product / "MeetingDeviceSalts";
  // A journal with content means the salts were being written, so nothing is kept.
  leftBy("half written", "unfinished");
  browser::removeStaleProfiles(product);
  EXPECT_FALSE(std::filesystem::exists(kept));
  // An empty journal: the salts are kept in MeetingDeviceSalts.
  leftBy("first", "");
  browser::removeStaleProfiles(product);
  EXPECT_EQ(readFile(kept), "first");
  // Salts once kept are not replaced by a later profile's.
  leftBy("second", "");
  browser::removeStaleProfiles(product);
  EXPECT_EQ(readFile(kept), "first");
  // The kept file may be read and written by its owner alone.
  EXPECT_EQ(std::filesystem::status(kept).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Every stale profile is gone; only the kept salts remain.
  for (auto const& entry : std::filesystem::directory_iterator(product)) EXPECT_EQ(entry.path(), kept);
  std::filesystem::remove_all(product);
}

// The browser could not start at first (here: not installed yet). The page
// says why, and the next action tries again and is carried out.
TEST(MeetingLifetimeTest, AFailedFirstStartSaysWhyAndTheNextActionTriesAgain) {
  auto const folder = hv::test::makeTempFolder("meeting-first-start");
  hv::test::UiLoop loop;
  struct Owner : hv::test::FakeOwner {
    using FakeOwner::FakeOwner;
    browser::LaunchOptions browserOptions() const override {
      auto options = FakeOwner::browserOptions();
      if (missing) options.program = "/nonexistent/chromium";
      return options;
    }
    bool missing = true;
  } owner(loop, folder);
  owner.resources = hv::test::testPageResources();
  auto meeting = std::make_shared<nativeui::Meeting>(&owner, u"", false, false);
  meeting->open();
  ASSERT_TRUE(loop.runUntil([&] { return !meeting->layout.statusText.empty(); }, 60s));
  EXPECT_EQ(meeting->layout.statusText, u"Toplantı çalışma zamanı yüklenemedi.");
  EXPECT_TRUE(meeting->layout.statusShown);
  EXPECT_FALSE(meeting->bridge.engineStarting);

  owner.missing = false;
  meeting->sendControl({{"action", "refresh-devices"}});
  ASSERT_TRUE(loop.runUntil([&] { return meeting->bridge.pageReady; }, 60s)) << nativeui::toUtf8(meeting->layout.statusText);
  json received;
  loop.runUntil([&] {
    received = callPage(loop, *meeting, "function () { return window.received; }");
    return !received.empty();
  }, 30s);
  EXPECT_EQ(received, json::array({{{"action", "refresh-devices"}, {"type", "native-control"}}}));
  meeting->onWindowClosed();
  std::filesystem::remove_all(folder);
}

// Runs the probe program with LOCALAPPDATA set for it alone and waits up to 180 seconds for its
// line beginning "ready ".
struct Probe {
  explicit Probe(std::filesystem::path const& localAppData)
      : process("/usr/bin/env", {"LOCALAPPDATA=" + localAppData.string(), hv::test::binaryPath("meeting-browser-probe")}) {
    std::string line = process.expect("ready ", 180s);
    std::istringstream in(line);
    int pid = 0;
    in >> pid >> profile;
    browserPid = pid;
  }
  hv::test::ChildProcess process;
  pid_t browserPid = -1;
  std::string profile;
};

TEST(MeetingLifetimeTest, BrowserDiesWithItsProgramAndItsProfileGoesAtTheNextStart) {
  auto const folder = hv::test::makeTempFolder("meeting-lifetime");
  std::string firstProfile;
  pid_t firstBrowser;
  {
    Probe first(folder);
    Probe second(folder);  // two programs of one user at once
    EXPECT_NE(first.profile, second.profile);
    EXPECT_TRUE(std::filesystem::exists(first.profile));
    firstProfile = first.profile;
    firstBrowser = first.browserPid;
    // The profile is open to its owner alone.
    EXPECT_EQ(std::filesystem::status(first.profile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // SIGKILL leaves the program no chance to end its browser itself.
    first.process.kill(SIGKILL);
    first.process.wait();
    bool gone = false;
    // Up to 1000 checks 10 ms apart, about ten seconds, for the browser's group to end along with
    // its program.
    for (int i = 0; i < 1000 && !gone; ++i) {
      gone = processGroupGone(firstBrowser);
      if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
    // Killed before it could clean up: the profile stays until a later start.
    EXPECT_TRUE(std::filesystem::exists(firstProfile));
    // The second program is asked to end normally.
    second.process.kill(SIGTERM);
    second.process.wait();
  }
  Probe third(folder);
  // Starting the third program removes the profile the killed first one left.
  EXPECT_FALSE(std::filesystem::exists(firstProfile));
  third.process.kill(SIGKILL);
  third.process.wait();
  std::this_thread::sleep_for(100ms);
  std::filesystem::remove_all(folder);
}

}  // namespace
