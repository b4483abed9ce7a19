// Calls between meeting pages through the whole path: two controllers of
// the meetings page, each with its real browser, its bridge and its own
// Google account, their meeting calls going through the core's account
// requests to the real back end, all in a network with only loopback and
// no STUN server. Camera calls headless; screen sharing in real windows on
// the test's own X server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include "cloud/account_requests.h"
#include "google_users.h"
#include "meeting_page_harness.h"
#include "common.h"
#include "meetings/frame_decoder.h"
#include "meetings/meeting.h"
#include "support/cloud_server.h"
#include "support/pulse_server.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct Network : testing::Environment {
  void SetUp() override {
    // Before any thread starts: the browsers play into the test's own sound
    // server, where one is started, and never into the machine's.
    hv::test::isolateSoundServer();
    isolated = hv::test::enterLoopbackCloudNetwork();
  }
  bool isolated = false;
};
auto* const network = static_cast<Network*>(testing::AddGlobalTestEnvironment(new Network));

// The core's account is one per process: each call signs in as its caller.
std::mutex& coreLock() {
  static std::mutex lock;
  return lock;
}

// Width and height of a JPEG from its frame header; {0, 0} when none.
std::pair<int, int> jpegSize(std::string const& base64) {
  static std::string const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned value = 0;
  int bits = 0;
  for (char c : base64) {
    auto at = alphabet.find(c);
    if (at == std::string::npos) break;
    value = value << 6 | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return {0, 0};
  for (std::size_t i = 2; i + 9 < bytes.size();) {
    if (byte(i) != 0xFF) return {0, 0};
    unsigned const marker = byte(i + 1);
    std::size_t const length = byte(i + 2) << 8 | byte(i + 3);
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2)
      return {byte(i + 7) << 8 | byte(i + 8), byte(i + 5) << 8 | byte(i + 6)};
    i += 2 + length;
  }
  return {0, 0};
}

// A looping microphone for the browser's fake capture: 16-bit mono WAV,
// a whole number of periods so the loop has no click.
std::filesystem::path writeToneWav(std::filesystem::path const& path, int hz) {
  constexpr std::uint32_t rate = 48000;
  constexpr std::uint32_t samples = rate * 2;
  std::ofstream out(path, std::ios::binary);
  auto word = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(value >> (8 * i) & 0xFF));
  };
  out << "RIFF";
  word(36 + samples * 2, 4);
  out << "WAVEfmt ";
  word(16, 4);
  word(1, 2);  // PCM
  word(1, 2);  // mono
  word(rate, 4);
  word(rate * 2, 4);
  word(2, 2);
  word(16, 2);
  out << "data";
  word(samples * 2, 4);
  for (std::uint32_t i = 0; i < samples; ++i)
    word(static_cast<std::uint16_t>(static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * hz * i / rate))), 2);
  return path;
}

class CallOwner : public hv::test::FakeOwner {
 public:
  CallOwner(hv::test::UiLoop& loop, std::filesystem::path folder, browser::LaunchOptions options)
      : FakeOwner(loop, std::move(folder)), options(std::move(options)) {}
  browser::LaunchOptions browserOptions() const override { return options; }
  browser::LaunchOptions options;
};

struct Participant {
  Participant(hv::test::UiLoop& loop, std::filesystem::path const& folder, hv::test::GoogleUser account,
              std::string const& display, std::vector<std::string> const& browserArguments = {})
      : user(std::move(account)),
        owner(loop, folder,
              hv::test::meetingPageOptions(folder, hv::test::writeCameraVideo(folder, 640, 360).string(), display)) {
    for (auto const& argument : browserArguments) owner.options.extraArguments.push_back(argument);
    owner.profile = {{"name", user.name}, {"email", user.email}, {"photoURL", ""}};
    owner.core = [this](void*, json const& request, bool) -> json {
      if (request.value("request", json::object()).value("action", "") == "poll") {
        std::unique_lock lock(pollLock);
        pollsReleased.wait(lock, [&] { return !pollsHeld; });
      }
      std::lock_guard guard(coreLock());
      hv::test::signInAs(&user);
      return hv::accountCommand(request);
    };
    meeting = std::make_shared<nativeui::Meeting>(&owner, u"", false, false);
    meeting->bridge.pageObserver = [this](json const& message) {
      // Frames are counted, and only the latest of each source kept whole.
      if (message.value("type", "") == "video-frame") {
        std::string const peer = message.value("peer", "");
        ++frameCount[peer];
        lastFrame[peer] = message;
        return;
      }
      messages.push_back(message);
    };
  }
  ~Participant() {
    holdPolls(false);
    if (meeting) meeting->onWindowClosed();
  }
  // While held, this side's room polls wait before they reach the back end,
  // as on a loaded machine.
  void holdPolls(bool held) {
    std::lock_guard lock(pollLock);
    pollsHeld = held;
    pollsReleased.notify_all();
  }
  void open() {
    meeting->open();
    if (!owner.loop.runUntil([&] { return meeting->bridge.pageReady && status().find("giriş yapıldı") != std::string::npos; },
                             3min))
      throw std::runtime_error("page not ready: " + status() + " " + nativeui::toUtf8(meeting->layout.statusText));
  }
  json latest(std::string const& type) const {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
      if (it->value("type", "") == type) return *it;
    return json::object();
  }
  // Bytes of sound received from the one other member, from the page's
  // latest health report; -1 before there is one.
  long long incomingAudio() const {
    json const connections = latest("media-health").value("connections", json::array());
    return connections.size() == 1 ? connections[0].value("incomingAudio", -1LL) : -1;
  }
  json state() const {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
      if (it->value("type", "") == "native-state") return *it;
    return json::object();
  }
  std::string status() const { return state().value("status", ""); }
  std::string client() const { return state().value("client", ""); }
  bool connectedWith(std::size_t count) const {
    json const participants = state().value("participants", json::array());
    if (participants.size() != count) return false;
    for (auto const& entry : participants)
      if (!entry.value("connected", false)) return false;
    return true;
  }
  // The page's video elements, for the reports of a failed check.
  std::string videos() {
    try {
      return hv::test::callPage(owner.loop, *meeting, R"(function () {
        return [...document.querySelectorAll("video")].map((v) => [v.id, v.readyState, v.videoWidth,
          v.srcObject ? v.srcObject.getTracks().map((t) => t.kind + ":" + t.readyState + ":" + (t.muted ? "muted" : "flowing")) : null]);
      })").dump();
    } catch (std::exception const& error) {
      return error.what();
    }
  }
  int framesOf(std::string const& peer) const {
    auto found = frameCount.find(peer);
    return found == frameCount.end() ? 0 : found->second;
  }
  std::pair<int, int> lastFrameSize(std::string const& peer) const {
    auto found = lastFrame.find(peer);
    return found == lastFrame.end() ? std::make_pair(0, 0) : jpegSize(found->second.value("data", ""));
  }
  bool called(std::string const& action) {
    std::lock_guard guard(owner.callsLock);
    for (auto const& [handle, request, host] : owner.calls)
      if (request.value("request", json::object()).value("action", "") == action) return true;
    return false;
  }

  hv::test::GoogleUser user;
  std::mutex pollLock;
  std::condition_variable pollsReleased;
  bool pollsHeld = false;
  CallOwner owner;
  std::shared_ptr<nativeui::Meeting> meeting;
  std::vector<json> messages;
  std::map<std::string, int> frameCount;
  std::map<std::string, json> lastFrame;
};

class MeetingCallTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!network->isolated) GTEST_SKIP() << "needs a network namespace of its own (root)";
    folder = hv::test::makeTempFolder("meeting-call");
    auto& cloud = hv::test::CloudServer::shared();
    aliUser = hv::test::newGoogleUser(cloud, "Ali Arayan");
    ayseUser = hv::test::newGoogleUser(cloud, "Ayşe Katılan");
  }
  void TearDown() override {
    a.reset();
    b.reset();
    if (!folder.empty()) hv::test::removeTempFolder(folder);
  }
  void openBoth(std::string const& display = {}, std::vector<std::string> const& aArguments = {}) {
    a = std::make_unique<Participant>(loop, folder / "a", aliUser, display, aArguments);
    b = std::make_unique<Participant>(loop, folder / "b", ayseUser, display);
    a->open();
    b->open();
  }
  bool waitUntil(std::function<bool()> const& done, std::chrono::milliseconds limit = 90s) {
    return loop.runUntil(done, limit);
  }
  // A starts a room, B is invited and joins; both switch their camera on.
  // Camera and microphone are granted before the peer connections exist:
  // only then does the browser offer its loopback candidates.
  std::string meet() {
    a->meeting->sendControl({{"action", "camera"}});
    a->meeting->sendControl({{"action", "start"}});
    EXPECT_TRUE(waitUntil([&] { return a->state().value("joined", false); })) << a->status();
    std::string const room = a->state().value("room", "");
    cameraOn(*a);
    b->meeting->sendControl({{"action", "camera"}});
    b->meeting->sendControl({{"action", "invite"}, {"room", room}});
    b->meeting->sendControl({{"action", "join"}});
    EXPECT_TRUE(waitUntil([&] { return b->state().value("joined", false); })) << b->status();
    cameraOn(*b);
    return room;
  }
  // The page gives up on a camera that has not opened within its own bound,
  // as one may not on a loaded machine; the test then asks again, as a user
  // would, with the failure's text cleared so that the next outcome shows.
  void cameraOn(Participant& side) {
    auto const failed = [&] { return side.status().find("açılamadı") != std::string::npos; };
    std::string failures;
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (attempt > 0) {
        failures += side.status() + "\n";
        hv::test::callPage(loop, *side.meeting, R"(function () { document.getElementById("status").textContent = ""; })");
        waitUntil([&] { return !failed(); });
      }
      side.meeting->sendControl({{"action", "camera"}});
      waitUntil([&] { return side.state().value("camera", false) || failed(); });
      if (!failed()) break;
    }
    EXPECT_TRUE(side.state().value("camera", false)) << "the camera did not open: " << side.status() << "\n"
                                                     << failures;
  }

  void meetWithMicrophone(std::filesystem::path const& tone);
  double listenFor(double hz, int seconds);

  std::filesystem::path folder;
  bool blockAutoplay = false;
  hv::test::UiLoop loop;
  hv::test::GoogleUser aliUser;
  hv::test::GoogleUser ayseUser;
  std::unique_ptr<Participant> a;
  std::unique_ptr<Participant> b;
};

TEST_F(MeetingCallTest, TwoPagesMeetExchangeCameraFramesAndOneLeaves) {
  openBoth();
  std::string const room = meet();
  EXPECT_THAT(room, testing::MatchesRegex("[0-9a-f]{24}"));
  EXPECT_EQ(b->meeting->call.room, room);
  ASSERT_TRUE(waitUntil([&] { return a->connectedWith(2) && b->connectedWith(2); }))
      << a->state().dump() << "\n" << b->state().dump();
  EXPECT_EQ(a->state()["participants"][1]["id"], b->client());
  EXPECT_EQ(a->state()["participants"][1]["name"], "Ayşe Katılan");
  EXPECT_EQ(b->state()["participants"][1]["name"], "Ali Arayan");

  // Each bridge gets the other's camera, as JPEG of the camera's size.
  ASSERT_TRUE(waitUntil([&] { return a->framesOf(b->client()) >= 5 && b->framesOf(a->client()) >= 5; }))
      << a->framesOf(b->client()) << " " << b->framesOf(a->client()) << "\n"
      << a->state().dump() << "\n" << b->state().dump() << "\n" << a->videos() << "\n" << b->videos();
  // The sender may start smaller while its bandwidth estimate grows.
  for (auto* side : {a.get(), b.get()}) {
    std::string const other = side == a.get() ? b->client() : a->client();
    EXPECT_TRUE(waitUntil([&] { return side->lastFrameSize(other) == std::make_pair(640, 360); }))
        << side->lastFrameSize(other).first << "x" << side->lastFrameSize(other).second;
    // Their own camera takes turns with the other's.
    EXPECT_GT(side->framesOf(side->client()), 0);
    EXPECT_EQ(side->lastFrameSize(side->client()), std::make_pair(640, 360));
  }

  auto const left = std::chrono::steady_clock::now();
  a->meeting->sendControl({{"action", "leave"}});
  ASSERT_TRUE(waitUntil([&] { return b->state().value("participants", json::array()).size() == 1; }));
  // Well before the back end would drop a silent member.
  EXPECT_LT(std::chrono::steady_clock::now() - left, 10s);
  ASSERT_TRUE(waitUntil([&] { return a->status() == "Toplantıdan ayrıldınız."; })) << a->status();
  EXPECT_FALSE(a->state().value("joined", true));
  EXPECT_FALSE(a->meeting->call.callActive);
}

// Ayşe leaves and goes straight back into the room, before Ali's page has
// heard the room without her (its polls are held meanwhile, as on a loaded
// machine). Her page comes back under an id the room has not seen, so his
// page meets her with a new connection rather than keep the one of her
// last stay, whose other end she closed: each sees the other's camera
// again.
TEST_F(MeetingCallTest, APageBackInTheRoomAtOnceIsMetWithANewConnection) {
  openBoth();
  std::string const room = meet();
  ASSERT_TRUE(waitUntil([&] { return a->framesOf(b->client()) >= 3 && b->framesOf(a->client()) >= 3; }))
      << a->state().dump() << "\n" << b->state().dump();
  std::string const earlier = b->client();

  a->holdPolls(true);
  b->meeting->sendControl({{"action", "leave"}});
  ASSERT_TRUE(waitUntil([&] { return b->status() == "Toplantıdan ayrıldınız."; })) << b->status();
  b->meeting->sendControl({{"action", "invite"}, {"room", room}});
  b->meeting->sendControl({{"action", "join"}});
  ASSERT_TRUE(waitUntil([&] { return b->state().value("joined", false); })) << b->status();
  cameraOn(*b);
  int const seen = b->framesOf(a->client());
  a->holdPolls(false);

  EXPECT_NE(b->client(), earlier);
  ASSERT_TRUE(waitUntil([&] {
    return a->connectedWith(2) && b->connectedWith(2) && b->framesOf(a->client()) >= seen + 3 &&
           a->framesOf(b->client()) >= 3;
  }))
      << a->framesOf(b->client()) << " " << b->framesOf(a->client()) << "\n"
      << a->state().dump() << "\n" << b->state().dump() << "\n" << a->videos() << "\n" << b->videos();
  EXPECT_EQ(a->state()["participants"][1]["id"], b->client());
}

// Both sides change their screen senders at once: the old sharer's page
// stops its own screen as the new one starts. Neither may make an offer for
// it: when the first sharer is the polite side (half the runs, the ids being
// random) and gives way in the collision, it never showed the new sharer's
// pictures.
TEST_F(MeetingCallTest, ScreenSharingPassesToTheLatestSharer) {
  hv::test::XvfbServer xvfb(1280, 720);
  openBoth(xvfb.display());
  meet();
  ASSERT_TRUE(waitUntil([&] { return a->connectedWith(2) && b->connectedWith(2); }))
      << a->state().dump() << "\n" << b->state().dump();
  a->meeting->sendControl({{"action", "screen"}});
  ASSERT_TRUE(waitUntil([&] { return a->state().value("screenOwner", "") == a->client(); })) << a->status();
  EXPECT_TRUE(a->state()["screen"].get<bool>());
  std::string const shared = "screen:" + a->client();
  ASSERT_TRUE(waitUntil([&] { return b->framesOf(shared) >= 2; }))
      << b->status() << "\n" << a->state().dump() << "\n" << b->state().dump() << "\n" << b->videos();
  EXPECT_GT(b->lastFrameSize(shared).first, 0);
  ASSERT_TRUE(waitUntil([&] { return b->state().value("screenOwner", "") == a->client(); }));

  b->meeting->sendControl({{"action", "screen"}});
  ASSERT_TRUE(waitUntil([&] { return b->state().value("screen", false); }))
      << b->status() << " / " << nativeui::toUtf8(b->meeting->layout.statusText) << "\n" << b->videos();
  ASSERT_TRUE(waitUntil([&] { return !a->state().value("screen", true); })) << a->status();
  EXPECT_EQ(a->state()["screenOwner"], b->client());
  EXPECT_FALSE(a->called("stop-screen"));
  EXPECT_TRUE(a->called("share-screen"));
  ASSERT_TRUE(waitUntil([&] { return a->framesOf("screen:" + b->client()) > 0; }))
      << a->state().dump() << "\n" << b->state().dump() << "\n" << a->videos() << "\n" << b->videos();
}

// A screen of more pixels than the program shows in one picture (7680 × 4320
// has twice as many as it takes; this one is just above, which keeps the
// browser's capture light enough to run beside other tests): the page sends
// it smaller, in its own proportions, and the program decodes and shows what
// it sends rather than refusing every frame.
TEST_F(MeetingCallTest, AScreenAboveTheFrameLimitsIsSentSmallerAndShown) {
  hv::test::XvfbServer xvfb(5760, 3240);
  a = std::make_unique<Participant>(loop, folder / "a", aliUser, xvfb.display());
  a->open();
  a->meeting->sendControl({{"action", "start"}});
  ASSERT_TRUE(waitUntil([&] { return a->state().value("joined", false); })) << a->status();
  a->meeting->sendControl({{"action", "screen"}});
  ASSERT_TRUE(waitUntil([&] { return a->state().value("screenOwner", "") == a->client(); })) << a->status();
  std::string const shared = "screen:" + a->client();
  ASSERT_TRUE(waitUntil([&] { return a->framesOf(shared) >= 2; })) << a->status() << "\n" << a->videos();
  std::string const data = a->lastFrame[shared].value("data", "");
  auto const [width, height] = jpegSize(data);
  EXPECT_LE(width, nativeui::kMaxFrameSide);
  EXPECT_LE(height, nativeui::kMaxFrameSide);
  EXPECT_LE(std::int64_t(width) * height, nativeui::kMaxFramePixels) << width << "x" << height;
  // Not shrunk further than the limits ask, and in the screen's proportions.
  EXPECT_GT(std::int64_t(width) * height, nativeui::kMaxFramePixels * 9 / 10) << width << "x" << height;
  EXPECT_NEAR(double(width) / height, 5760.0 / 3240.0, 0.01) << width << "x" << height;
  // The program's own decoder takes it.
  std::vector<std::uint8_t> scratch;
  nativeui::FramePixels pixels;
  EXPECT_EQ(nativeui::decodeFrame(data, scratch, pixels), nativeui::FrameOutcome::Decoded);
  EXPECT_EQ(pixels.width, width);
}

// A's microphone (a 660 Hz tone from the browser's fake capture) is on and
// reaching B: B's page reports the sound arriving.
void MeetingCallTest::meetWithMicrophone(std::filesystem::path const& tone) {
  openBoth({}, {"--use-file-for-fake-audio-capture=" + tone.string()});
  // A steady tone is what noise suppression is made to take away.
  hv::test::callPage(loop, *a->meeting, R"(function () {
    const box = document.getElementById("noise-suppress");
    box.checked = false;
    box.dispatchEvent(new Event("change"));
    return true;
  })");
  if (blockAutoplay)
    // As a browser that plays sound only after a person's gesture does
    // (chromium lets a call's incoming sound play regardless, so the test
    // page holds it back itself).
    hv::test::callPage(loop, *b->meeting, R"(function () {
      const play = HTMLMediaElement.prototype.play;
      const autoplay = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "autoplay");
      Object.defineProperty(HTMLAudioElement.prototype, "autoplay", {
        get() { return false; },
        set(value) { autoplay.set.call(this, false); },
      });
      HTMLAudioElement.prototype.play = function () {
        if (!navigator.userActivation.isActive)
          return Promise.reject(new DOMException("play() needs a gesture", "NotAllowedError"));
        return play.call(this);
      };
      return true;
    })");
  meet();
  ASSERT_TRUE(waitUntil([&] { return a->connectedWith(2) && b->connectedWith(2); }))
      << a->state().dump() << "\n" << b->state().dump();
  a->meeting->sendControl({{"action", "mic"}});
  ASSERT_TRUE(waitUntil([&] { return a->state().value("mic", false); })) << a->status();

  // B's received bytes grow from one report to a later one.
  ASSERT_TRUE(waitUntil([&] { return b->incomingAudio() > 0; })) << b->latest("media-health").dump();
  long long const first = b->incomingAudio();
  ASSERT_TRUE(waitUntil([&] { return b->incomingAudio() > first + 2000; })) << b->latest("media-health").dump();
  json const sent = a->latest("media-health").value("connections", json::array());
  ASSERT_EQ(sent.size(), 1u) << a->latest("media-health").dump();
  EXPECT_TRUE(sent[0].value("senderHasMicrophone", false));
  EXPECT_GT(sent[0].value("outgoingAudio", 0LL), 0);
}

// Records B's sound server's output (B's is the only microphone-fed sound
// there: A's own tile is muted and B's microphone is off) until the tone is
// found or 30 s of it were not; the loudest frequency of the last second.
double MeetingCallTest::listenFor(double hz, int seconds) {
  double last = 0;
  for (int attempt = 0; attempt < seconds; ++attempt) {
    auto recording = std::async(std::launch::async, [] { return hv::test::recordSource("out.monitor", 1000ms); });
    // The pages keep talking to their bridges while the sound is recorded.
    waitUntil([&] { return recording.wait_for(0s) == std::future_status::ready; }, 31s);
    last = hv::test::toneFrequency(recording.get());
    if (std::abs(last - hz) < hz / 20) break;
  }
  return last;
}

// B's browser plays A's microphone into B's sound server.
TEST_F(MeetingCallTest, TheMicrophoneIsHeardOnTheOtherSide) {
  hv::test::PulseServer sound(440);
  meetWithMicrophone(writeToneWav(folder / "tone.wav", 660));
  if (HasFatalFailure()) return;
  EXPECT_FALSE(b->state().value("audioBlocked", true)) << b->status();
  EXPECT_NEAR(listenFor(660, 30), 660, 33) << b->latest("media-health").dump();
  json const received = b->latest("media-health").value("connections", json::array());
  ASSERT_EQ(received.size(), 1u);
  EXPECT_FALSE(received[0].value("playbackPaused", true));
}

// Where the browser refuses to play without a gesture, B's page offers
// "Sesi etkinleştir"; nothing is heard until it is pressed, the tone after.
TEST_F(MeetingCallTest, SoundHeldBackByTheBrowserPlaysOnceSesiEtkinlestirIsPressed) {
  hv::test::PulseServer sound(440);
  blockAutoplay = true;
  meetWithMicrophone(writeToneWav(folder / "tone.wav", 660));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitUntil([&] { return b->state().value("audioBlocked", false); })) << b->status();
  EXPECT_THAT(b->status(), testing::HasSubstr("Sesi etkinleştir"));
  EXPECT_GT(std::abs(listenFor(660, 2) - 660), 33);

  // The window's button sends the page this, with a person's gesture.
  b->meeting->sendControl({{"action", "sound"}});
  ASSERT_TRUE(waitUntil([&] { return !b->state().value("audioBlocked", true); })) << b->status();
  EXPECT_NEAR(listenFor(660, 30), 660, 33) << b->latest("media-health").dump();
}

}  // namespace
