// A call between two programs: each one the program's own start-up and
// window in a process of its own (the probe), signed in with its own account
// to the test's back end, with its own browser and a camera file of its own
// picture, both in one network with only loopback and on the test's X
// server. Everything the users do is a click on the window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <sys/stat.h>

#include <thread>
#include <utility>

#include "cloud/account_store.h"
#include "google_users.h"
#include "meeting_page_harness.h"
#include "meeting_program.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/desktop_session.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"

namespace {

using hv::test::pageOf;
using hv::test::Program;
using hv::test::showsAli;
using hv::test::showsAyse;
using hv::test::writeTwoColourCamera;
using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The meeting page's bridge as the probe reports it.
json bridgeOf(json const& state) { return state.value("bridge", json::object()); }

// With HALVIO_TEST_CAPTURES naming a folder, a picture of the program's
// window there, as the user sees it at this step.
void captureIfAsked(Program& program, std::string const& name) {
  char const* folder = std::getenv("HALVIO_TEST_CAPTURES");
  if (folder == nullptr || *folder == 0) return;
  fs::create_directories(folder);
  program.command("capture " + (fs::path(folder) / (name + ".png")).string());
}

// The tile of `id` as the program has drawn it on the screen (the probe's
// "drawn" report); with a name and HALVIO_TEST_CAPTURES naming a folder, a
// picture of the window there too.
json drawn(Program& program, std::string const& id, std::string const& capture = "") {
  std::string line = "drawn " + id;
  char const* folder = std::getenv("HALVIO_TEST_CAPTURES");
  if (!capture.empty() && folder != nullptr && *folder != 0) {
    fs::create_directories(folder);
    line += " " + (fs::path(folder) / (capture + ".png")).string();
  }
  return program.command(line);
}

// In a call of two, the other person's tile, whatever id the room gave
// their stay: on a loaded machine the room may let a live page go and take
// it back under a new one.
json otherTile(json const& page) {
  std::string const own = page.value("client", "");
  for (auto const& tile : page.value("tiles", json::array()))
    if (tile.value("id", "") != own) return tile;
  return json::object();
}

// Looks again every 200 ms until done holds for the drawn tile; the last
// report.
json waitDrawn(Program& program, std::string const& id, std::function<bool(json const&)> const& done,
               std::string const& capture = "") {
  auto const end = std::chrono::steady_clock::now() + 90s;
  json last = drawn(program, id);
  while (!done(last) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(200ms);
    last = drawn(program, id);
  }
  return capture.empty() ? last : drawn(program, id, capture);
}

// The meeting page hands the program a frame for `peer` (a red picture), as
// it hands over its camera's frames; the page's answer once the program
// has acknowledged it: true.
std::string frameFromThePage(std::string const& peer) {
  return "page async function () {"
         " const canvas = document.createElement('canvas'); canvas.width = 64; canvas.height = 36;"
         " const context = canvas.getContext('2d'); context.fillStyle = '#e02020'; context.fillRect(0, 0, 64, 36);"
         " const data = canvas.toDataURL('image/png').split(',')[1];"
         " const sequence = 2000000000;"
         " const answered = new Promise((resolve) => {"
         " const heard = (event) => {"
         " if (!event.data || event.data.type !== 'video-frame-ack' || event.data.sequence !== sequence) return;"
         " chrome.webview.removeEventListener('message', heard); resolve(true); };"
         " chrome.webview.addEventListener('message', heard); });"
         " chrome.webview.postMessage({ type: 'video-frame', peer: '" +
         peer + "', sequence, data });"
         " return await answered; }";
}

// The meeting page has finished starting up (its account and directory
// are in): whether it is going into a room by itself then, and whether it
// is in one.
// (One line: the probe reads its commands line by line.)
constexpr char const* kStartedUp =
    "page async function () {"
    " const groups = document.getElementById('groups');"
    " while (!groups.textContent) await new Promise((resolve) => setTimeout(resolve, 50));"
    " await new Promise((resolve) => setTimeout(resolve, 0));"
    " return { joining: document.getElementById('join').disabled, inCall: !document.getElementById('call').hidden };"
    " }";

// The network namespace this process works in now.
std::pair<dev_t, ino_t> currentNetwork() {
  struct stat own {};
  if (::stat("/proc/self/ns/net", &own) != 0) return {0, 0};
  return {own.st_dev, own.st_ino};
}

struct Network : testing::Environment {
  void SetUp() override {
    started = currentNetwork();
    isolated = hv::test::enterLoopbackCloudNetwork();
  }
  // In a network of the test's own, not the one it was started in (the
  // machine's).
  bool ownNetwork() const { return isolated && started.second != 0 && currentNetwork() != started; }
  bool isolated = false;
  std::pair<dev_t, ino_t> started{0, 0};
};
auto* const network = static_cast<Network*>(testing::AddGlobalTestEnvironment(new Network));

class MeetingProgramsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!network->isolated) GTEST_SKIP() << "needs a network namespace of its own (root)";
    folder = hv::test::makeTempFolder("meeting-programs");
    auto& cloud = hv::test::CloudServer::shared();
    ali = hv::test::newGoogleUser(cloud, "Ali Arayan");
    ayse = hv::test::newGoogleUser(cloud, "Ayşe Yılmaz");
    cloud.control("POST", "/control/contact", {{"owner", ali.uid}, {"contact", ayse.email}});
  }
  void TearDown() override {
    a.reset();
    b.reset();
    xvfb.reset();
    if (!folder.empty()) hv::test::removeTempFolder(folder);
  }

  // Ali's program with its two-colour camera on the X server made before,
  // signed in, opening the meetings page.
  void openAlisMeetings() {
    a = std::make_unique<Program>(folder / "ali", ali, xvfb->display(),
                                  writeTwoColourCamera(folder / "ali", {220, 40, 40}, {40, 40, 220}, true));
    ASSERT_TRUE(a->waitFor([](json const& s) { return s.value("signedIn", false); }).value("signedIn", false));
    a->click("Meetings");
  }

  // Ali's program on the meetings page after its meeting browser was
  // killed; the next browser it starts is held before its page loads.
  void openMeetingsAfterItsBrowserDied() {
    xvfb = std::make_unique<hv::test::XvfbServer>(1366, 768);
    ASSERT_NO_FATAL_FAILURE(openAlisMeetings());
    json state = a->waitFor([](json const& s) { return pageOf(s).value("ready", false); });
    ASSERT_TRUE(pageOf(state).value("ready", false)) << state.dump();
    pid_t const first = state.value("browserPid", -1);
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    state = a->waitFor([](json const& s) { return bridgeOf(s).value("engineStopped", false); });
    ASSERT_TRUE(bridgeOf(state).value("engineStopped", false)) << state.dump();
    ASSERT_TRUE(a->command("freeze-next-browser").value("ok", false));
  }

  // Ali's program and the other's (Ayşe's unless another is named), each
  // with a camera picture of its own, signed in, on the X server made before
  // (one of 1600 × 1000 when none was).
  void startBoth(hv::test::GoogleUser const* other = nullptr, std::string const& otherFolder = "ayse") {
    if (!xvfb) xvfb = std::make_unique<hv::test::XvfbServer>(1600, 1000);
    a = std::make_unique<Program>(folder / "ali", ali, xvfb->display(),
                                  writeTwoColourCamera(folder / "ali", {220, 40, 40}, {40, 40, 220}, true));
    b = std::make_unique<Program>(folder / otherFolder, other ? *other : ayse, xvfb->display(),
                                  writeTwoColourCamera(folder / otherFolder, {220, 220, 40}, {40, 220, 220}, false));
    for (auto* program : {a.get(), b.get()})
      ASSERT_TRUE(program->waitFor([](json const& s) { return s.value("signedIn", false); }).value("signedIn", false));
  }

  // Both programs of startBoth, on their meetings page.
  void openBothMeetings(hv::test::GoogleUser const* other = nullptr, std::string const& otherFolder = "ayse") {
    ASSERT_NO_FATAL_FAILURE(startBoth(other, otherFolder));
    for (auto* program : {a.get(), b.get()}) {
      program->click("Meetings");
      ASSERT_TRUE(pageOf(program->waitFor([](json const& s) { return pageOf(s).value("ready", false); })).value("ready", false));
    }
  }

  // Ali starts a call on his meetings page, which is open, and invites
  // `member`, his contact, through the back end: his room and client.
  void aliInvites(hv::test::GoogleUser const& member, std::string& room, std::string& aliClient) {
    a->click("call");
    json const page = a->waitFor([](json const& s) { return pageOf(s).value("joined", false); })["page"];
    ASSERT_TRUE(page.value("joined", false)) << page.dump();
    room = page["room"];
    aliClient = page["client"];
    hv::test::signInAs(&ali);
    hv::callFunction("halvioMeeting",
                     {{"action", "invite"}, {"room", room}, {"client", aliClient}, {"members", {member.uid}}}, true);
  }

  // The meeting browser of `stalled` stops, all of it (as a loaded or
  // sleeping computer stops it), until `other` sees that the room has let it
  // go; `meanwhile` looks at that state of `other` before it runs again.
  void stallUntilTheRoomLetsGo(Program& stalled, Program& other,
                               std::function<void(json const&)> const& meanwhile = {}) {
    pid_t const browser = stalled.state().value("browserPid", -1);
    ASSERT_GT(browser, 0);
    ASSERT_EQ(::kill(-browser, SIGSTOP), 0);
    struct Resume {
      ~Resume() { ::kill(-pid, SIGCONT); }
      pid_t pid;
    } resume{browser};
    json const state =
        other.waitFor([](json const& s) { return pageOf(s).value("memberCount", "") == "1 / 8 katılımcı"; });
    ASSERT_EQ(pageOf(state)["memberCount"], "1 / 8 katılımcı") << state.dump();
    if (meanwhile) meanwhile(state);
    ASSERT_EQ(::kill(-browser, SIGCONT), 0);
  }

  fs::path folder;
  hv::test::GoogleUser ali, ayse;
  std::unique_ptr<hv::test::XvfbServer> xvfb;
  std::unique_ptr<Program> a, b;
};

TEST_F(MeetingProgramsTest, AnInvitedProgramJoinsBothSeeEachOthersCameraAndOneLeaves) {
  ASSERT_NO_FATAL_FAILURE(startBoth());

  // Both open their meetings page from the main window.
  for (auto* program : {a.get(), b.get()}) {
    program->click("Meetings");
    json const page = program->waitFor([](json const& s) { return s.value("page", json::object()).value("ready", false); })
                          .value("page", json::object());
    ASSERT_TRUE(page.value("ready", false)) << program->state().dump();
    EXPECT_EQ(page["callButtonText"], "Görüşme başlat");
  }

  // Ali starts a call and switches his camera on.
  a->click("call");
  json page = a->waitFor([](json const& s) { return pageOf(s).value("joined", false); })["page"];
  ASSERT_TRUE(page.value("joined", false)) << page.dump();
  EXPECT_EQ(page["callState"], "● Görüşme sürüyor");
  EXPECT_EQ(page["memberCount"], "1 / 8 katılımcı");
  std::string const room = page["room"], aliClient = page["client"];
  EXPECT_THAT(room, testing::MatchesRegex("[0-9a-f]{24}"));
  a->click("camera");
  json const cameraOn = a->waitFor([&](json const& s) { return Program::tile(pageOf(s), aliClient).value("camera", false); });
  ASSERT_TRUE(Program::tile(pageOf(cameraOn), aliClient).value("camera", false)) << cameraOn.dump();

  // Ali's invitation reaches Ayşe, his contact, through the back end.
  hv::test::signInAs(&ali);
  hv::callFunction("halvioMeeting", {{"action", "invite"}, {"room", room}, {"client", aliClient}, {"members", {ayse.uid}}},
                   true);
  // Only a page with camera or microphone granted offers loopback
  // candidates: Ayşe tries her camera in the device dialog first (outside a
  // call the camera button opens it).
  b->click("camera");
  b->click("dialog:Önizlemeyi başlat");
  b->click("dialog:Kapat");
  ASSERT_TRUE(b->waitFor([](json const& s) { return s.value("popup", false); })["popup"]) << b->state().dump();
  auto const joinedAt = std::chrono::steady_clock::now();
  b->click("invite-accept");
  page = b->waitFor([](json const& s) { return pageOf(s).value("joined", false); })["page"];
  ASSERT_TRUE(page.value("joined", false)) << page.dump();
  EXPECT_EQ(page["room"], room);
  std::string const ayseClient = page["client"];
  b->click("camera");

  // Each tile shows the other's camera picture.
  json const seenByAyse = b->waitFor([&](json const& s) {
    return pageOf(s).value("memberCount", "") == "2 / 8 katılımcı" && showsAli(Program::tile(pageOf(s), aliClient));
  });
  json const seenByAli = a->waitFor([&](json const& s) {
    return pageOf(s).value("memberCount", "") == "2 / 8 katılımcı" && showsAyse(Program::tile(pageOf(s), ayseClient));
  });
  double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - joinedAt).count();
  std::fprintf(stderr, "join to both pictures: %.1f s\n", seconds);
  for (auto const& [seen, other, shows] :
       {std::tuple{seenByAyse, aliClient, &showsAli}, std::tuple{seenByAli, ayseClient, &showsAyse}}) {
    json const tile = Program::tile(pageOf(seen), other);
    EXPECT_TRUE((*shows)(tile)) << seen.dump();
    EXPECT_EQ(pageOf(seen)["memberCount"], "2 / 8 katılımcı");
    EXPECT_EQ(pageOf(seen)["callState"], "● Görüşme sürüyor");
    EXPECT_EQ(pageOf(seen)["tiles"].size(), 2u);
  }
  EXPECT_EQ(Program::tile(pageOf(seenByAli), ayseClient)["name"], "Ayşe");
  EXPECT_EQ(Program::tile(pageOf(seenByAyse), aliClient)["name"], "Ali");
  EXPECT_TRUE(a->state()["signOutBusy"]);

  // Ali leaves: Ayşe keeps her own tile only; Ali may start again or sign out.
  a->click("leave");
  page = b->waitFor([](json const& s) { return pageOf(s).value("tiles", json::array()).size() == 1; })["page"];
  ASSERT_EQ(page["tiles"].size(), 1u) << page.dump();
  EXPECT_EQ(page["tiles"][0]["id"], ayseClient);
  EXPECT_EQ(page["memberCount"], "1 / 8 katılımcı");
  // The page leaves the call at once and says so only once the back end
  // has answered its "leave": wait for the words, not just the flag.
  json const left = a->waitFor([](json const& s) {
    return !pageOf(s).value("joined", true) && !s.value("signOutBusy", true) &&
           pageOf(s).value("status", "") == "Toplantıdan ayrıldınız.";
  });
  EXPECT_FALSE(pageOf(left)["joined"]) << left.dump();
  EXPECT_EQ(pageOf(left)["status"], "Toplantıdan ayrıldınız.");
  EXPECT_TRUE(pageOf(left)["callButton"]);
  EXPECT_EQ(pageOf(left)["callButtonText"], "Görüşme başlat");
  EXPECT_EQ(pageOf(left)["callState"], "● Hazır");
  EXPECT_FALSE(left["signOutBusy"]);
}

// On a desktop with a window manager the meetings page's browser is never
// a window of the user's: not mapped anywhere in the tree, not in the
// manager's list. When it dies anyway (killed in a call), the page says so
// and the next "Görüşme başlat" starts it again and the call with it.
TEST_F(MeetingProgramsTest, TheMeetingBrowserIsNeverOnTheDesktopAndComesBackAfterItIsKilled) {
  xvfb = std::make_unique<hv::test::XvfbServer>(1366, 768);
  hv::test::WindowManager desktop(xvfb->display());
  ASSERT_NO_FATAL_FAILURE(openAlisMeetings());
  json state = a->waitFor([](json const& s) { return pageOf(s).value("ready", false); });
  ASSERT_TRUE(pageOf(state).value("ready", false)) << state.dump();

  auto expectHidden = [&](pid_t browser) {
    // The window exists (the page runs in it), unmapped.
    std::vector<unsigned long> windows;
    for (int i = 0; i < 300 && windows.empty(); ++i) {
      windows = desktop.windowsOf(browser, false);
      if (windows.empty()) std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(windows.empty()) << "no window of the meeting browser at all";
    EXPECT_THAT(desktop.windowsOf(browser, true), testing::IsEmpty());
    for (unsigned long client : desktop.clients()) EXPECT_NE(desktop.windowPid(client), browser) << client;
  };
  pid_t const first = state.value("browserPid", -1);
  ASSERT_GT(first, 0) << state.dump();
  expectHidden(first);

  a->click("call");
  state = a->waitFor([](json const& s) { return pageOf(s).value("joined", false); });
  ASSERT_TRUE(pageOf(state).value("joined", false)) << state.dump();
  // The screen is shared from the hidden browser: the page holds a capture
  // of the real screen and names this client its sharer.
  a->click("screen");
  state = a->waitFor([](json const& s) {
    return !pageOf(s).value("client", "").empty() && pageOf(s).value("screenOwner", "") == pageOf(s).value("client", "");
  });
  EXPECT_EQ(pageOf(state).value("screenOwner", ""), pageOf(state).value("client", "-")) << state.dump();
  expectHidden(first);

  ASSERT_EQ(::kill(first, SIGKILL), 0);
  state = a->waitFor([](json const& s) { return !pageOf(s).value("joined", true); });
  EXPECT_THAT(pageOf(state).value("status", ""), testing::HasSubstr("Toplantı motoru durdu")) << state.dump();
  EXPECT_FALSE(state.value("signOutBusy", true));
  EXPECT_TRUE(pageOf(state).value("callButton", false)) << state.dump();

  // Contacts still open on the same page, which is not a dead one.
  a->click("Contacts");
  a->click("Meetings");
  a->click("call");
  state = a->waitFor([](json const& s) { return pageOf(s).value("joined", false); });
  ASSERT_TRUE(pageOf(state).value("joined", false)) << state.dump();
  EXPECT_EQ(state.value("pages", 0), 1) << state.dump();
  pid_t const second = state.value("browserPid", -1);
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  expectHidden(second);
}

// Ali chose a camera, a microphone, a volume, a picture quality and a frame
// interval some time ago. Opening the meetings page, and a new meeting
// browser after the old one died, keeps them: the page works with them and
// the settings file still holds them.
TEST_F(MeetingProgramsTest, SavedDeviceChoicesSurviveTheOpeningAndARestartOfTheBrowser) {
  xvfb = std::make_unique<hv::test::XvfbServer>(1366, 768);
  json const saved = {{"CameraDevice", "kayitli-kamera"}, {"MicrophoneDevice", "kayitli-mikrofon"},
                      {"Volume", 35},
                      {"VideoQuality", 55},
                      {"FrameInterval", 250}};
  fs::create_directories(folder / "ali" / "local" / "Halvio");
  std::ofstream(folder / "ali" / "local" / "Halvio" / "media-settings.json") << saved.dump();
  a = std::make_unique<Program>(folder / "ali", ali, xvfb->display(),
                                writeTwoColourCamera(folder / "ali", {220, 40, 40}, {40, 40, 220}, true));
  ASSERT_TRUE(a->waitFor([](json const& s) { return s.value("signedIn", false); }).value("signedIn", false));

  auto holdsSaved = [&](json const& preferences) {
    return preferences.is_object() && preferences.value("camera", "") == "kayitli-kamera" &&
           preferences.value("microphone", "") == "kayitli-mikrofon" && preferences.value("volume", 0) == 35 &&
           preferences.value("quality", 0) == 55 && preferences.value("frameInterval", 0) == 250;
  };
  auto fileKeepsSaved = [&](json const& state) {
    json const file = state.value("mediaSettings", json::object());
    for (auto const& [key, value] : saved.items())
      if (file.value(key, json()) != value) return false;
    return true;
  };
  // The device dialog asks the page for its devices: its answer tells what
  // it works with.
  auto pageHoldsSaved = [&](json const& s) {
    json const reported = s.value("pagePreferences", json::object());
    return s.value("browserPid", -1) > 0 && reported.value("browserPid", 0) == s.value("browserPid", -1) &&
           holdsSaved(reported.value("preferences", json()));
  };
  auto pageWorksWithSaved = [&](char const* when) {
    a->click("camera");
    json const state = a->waitFor(pageHoldsSaved);
    EXPECT_TRUE(pageHoldsSaved(state)) << when << ": " << state.dump();
    EXPECT_TRUE(fileKeepsSaved(state)) << when << ": " << state.dump();
    a->click("dialog:Kapat");
  };

  a->click("Meetings");
  json state = a->waitFor([](json const& s) { return pageOf(s).value("ready", false); });
  ASSERT_TRUE(pageOf(state).value("ready", false)) << state.dump();
  pageWorksWithSaved("opened");
  EXPECT_TRUE(fileKeepsSaved(a->state())) << a->state().dump();

  pid_t const first = a->state().value("browserPid", -1);
  ASSERT_GT(first, 0);
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  state = a->waitFor([](json const& s) { return s.value("browserPid", 0) == -1; });
  ASSERT_EQ(state.value("browserPid", 0), -1) << state.dump();
  pageWorksWithSaved("restarted");
  state = a->waitFor([&](json const& s) { return s.value("browserPid", -1) > 0 && pageOf(s).value("ready", false); });
  EXPECT_NE(state.value("browserPid", -1), first);
  EXPECT_TRUE(fileKeepsSaved(state)) << state.dump();
}

// The device dialog as the probe reports it while it shows.
json dialogOf(json const& state) { return state.value("dialog", json::object()); }
std::vector<std::string> labelsOf(json const& dialog, char const* list) {
  return dialog.value(list, json::object()).value("labels", std::vector<std::string>{});
}
std::string chosenIn(json const& dialog, char const* list) {
  return dialog.value(list, json::object()).value("chosen", "");
}
// The page has answered the dialog's question for its devices.
bool dialogAnswered(json const& state) {
  json const dialog = dialogOf(state);
  return dialog.contains("status") && dialog.value("status", "").rfind("Aygıtlar alınıyor", 0) != 0;
}
// The real devices of a list: neither the system's default entry nor a
// remembered one.
std::vector<std::string> devicesIn(json const& dialog, char const* list) {
  std::vector<std::string> devices;
  for (auto const& label : labelsOf(dialog, list))
    if (label != "Linux varsayılanı" && label.rfind("Kayıtlı aygıt", 0) != 0) devices.push_back(label);
  return devices;
}

// Before any call Ali opens "Aygıt ayarları" and starts the preview: his
// own camera's picture shows, the lists name his camera and microphones,
// and he picks a camera and the last microphone. When he opens the program
// the next day, the lists hold his choices as saved devices (the browser
// names no device before a preview, so it cannot say whether they are
// there, and they are), the preview starts with exactly those and the lists
// show them by their names.
TEST_F(MeetingProgramsTest, BeforeACallThePreviewNamesTheDevicesAndTheNextRunStartsWithTheChosenOnes) {
  xvfb = std::make_unique<hv::test::XvfbServer>(1366, 768);
  fs::path const camera = writeTwoColourCamera(folder / "ali", {220, 40, 40}, {40, 40, 220}, true);
  auto startProgram = [&] {
    a = std::make_unique<Program>(folder / "ali", ali, xvfb->display(), camera);
    ASSERT_TRUE(a->waitFor([](json const& s) { return s.value("signedIn", false); }).value("signedIn", false));
    a->click("Meetings");
    ASSERT_TRUE(pageOf(a->waitFor([](json const& s) { return pageOf(s).value("ready", false); })).value("ready", false));
    a->click("devices");
  };
  // Ali's picture in the preview's tile, and in the dialog that lies over it.
  auto previewShown = [](json const& s) {
    return showsAli(Program::tile(pageOf(s), "preview")) && dialogOf(s).value("preview", false);
  };

  ASSERT_NO_FATAL_FAILURE(startProgram());
  json state = a->waitFor(dialogAnswered);
  ASSERT_TRUE(dialogAnswered(state)) << state.dump();
  // Nothing is open yet, so the browser names nothing.
  EXPECT_TRUE(devicesIn(dialogOf(state), "cameras").empty()) << state.dump();
  EXPECT_FALSE(previewShown(state));

  a->click("dialog:Önizlemeyi başlat");
  state = a->waitFor([&](json const& s) {
    return previewShown(s) && !devicesIn(dialogOf(s), "cameras").empty() &&
           devicesIn(dialogOf(s), "microphones").size() >= 2;
  });
  ASSERT_TRUE(previewShown(state)) << state.dump();
  std::vector<std::string> const cameras = devicesIn(dialogOf(state), "cameras");
  std::vector<std::string> const microphones = devicesIn(dialogOf(state), "microphones");
  ASSERT_FALSE(cameras.empty()) << state.dump();
  ASSERT_GE(microphones.size(), 2u) << state.dump();
  EXPECT_EQ(dialogOf(state)["status"], "Aygıtlar hazır. Önizleme yalnız başlatırsanız açılır.");

  // A choice is a device of its own, not the system's default.
  std::string const chosenCamera = cameras.back(), chosenMicrophone = microphones.back();
  ASSERT_TRUE(a->command("choose camera " + chosenCamera).value("ok", false));
  ASSERT_TRUE(a->command("choose microphone " + chosenMicrophone).value("ok", false));
  auto savedBoth = [](json const& s) {
    json const file = s.value("mediaSettings", json::object());
    return !file.value("CameraDevice", "").empty() && !file.value("MicrophoneDevice", "").empty();
  };
  state = a->waitFor(savedBoth);
  ASSERT_TRUE(savedBoth(state)) << state.dump();
  json const saved = state["mediaSettings"];
  a->click("dialog:Kapat");
  state = a->waitFor([&](json const& s) { return Program::tile(pageOf(s), "preview").empty(); });
  EXPECT_TRUE(Program::tile(pageOf(state), "preview").empty()) << state.dump();
  EXPECT_FALSE(bridgeOf(a->waitFor([](json const& s) { return !bridgeOf(s).value("localMediaLive", true); }))
                   .value("localMediaLive", true));

  // The next day: the program is closed and opened again.
  a->quit();
  a.reset();
  ASSERT_NO_FATAL_FAILURE(startProgram());
  auto savedChosen = [](json const& s) {
    for (char const* list : {"cameras", "microphones"})
      if (chosenIn(dialogOf(s), list).rfind("Kayıtlı aygıt", 0) != 0) return false;
    return dialogAnswered(s);
  };
  state = a->waitFor(savedChosen);
  ASSERT_TRUE(savedChosen(state)) << state.dump();
  for (char const* list : {"cameras", "microphones"}) {
    EXPECT_EQ(chosenIn(dialogOf(state), list), "Kayıtlı aygıt") << state.dump();
    for (auto const& label : labelsOf(dialogOf(state), list)) EXPECT_NE(label, "Kayıtlı aygıt (bağlı değil)") << state.dump();
  }
  a->click("dialog:Önizlemeyi başlat");
  auto withChoices = [&](json const& s) {
    return previewShown(s) && chosenIn(dialogOf(s), "cameras") == chosenCamera &&
           chosenIn(dialogOf(s), "microphones") == chosenMicrophone;
  };
  state = a->waitFor(withChoices);
  EXPECT_TRUE(withChoices(state)) << "chose " << chosenCamera << " and " << chosenMicrophone << ": " << state.dump();
  for (char const* list : {"cameras", "microphones"})
    for (auto const& label : labelsOf(dialogOf(state), list)) EXPECT_NE(label, "Kayıtlı aygıt (bağlı değil)") << state.dump();
  EXPECT_EQ(state.value("mediaSettings", json::object()).value("CameraDevice", ""), saved["CameraDevice"]);
  EXPECT_EQ(state.value("mediaSettings", json::object()).value("MicrophoneDevice", ""), saved["MicrophoneDevice"]);
  EXPECT_EQ(dialogOf(state)["status"], "Aygıtlar hazır. Önizleme yalnız başlatırsanız açılır.");
}

// Ali's saved camera is not connected any more: the preview cannot start,
// and the dialog says why instead of showing nothing. Before the preview
// the browser names no device, and the camera is only a saved one; once
// it has tried, it is the one not connected.
TEST_F(MeetingProgramsTest, APreviewThatCannotStartSaysWhyInTheDeviceDialog) {
  xvfb = std::make_unique<hv::test::XvfbServer>(1366, 768);
  fs::create_directories(folder / "ali" / "local" / "Halvio");
  std::ofstream(folder / "ali" / "local" / "Halvio" / "media-settings.json")
      << json{{"CameraDevice", "baska-bir-kamera"}}.dump();
  ASSERT_NO_FATAL_FAILURE(openAlisMeetings());
  ASSERT_TRUE(pageOf(a->waitFor([](json const& s) { return pageOf(s).value("ready", false); })).value("ready", false));
  a->click("devices");
  auto savedChosen = [](json const& s) {
    return dialogAnswered(s) && chosenIn(dialogOf(s), "cameras").rfind("Kayıtlı aygıt", 0) == 0;
  };
  json const before = a->waitFor(savedChosen);
  ASSERT_TRUE(savedChosen(before)) << before.dump();
  EXPECT_EQ(chosenIn(dialogOf(before), "cameras"), "Kayıtlı aygıt") << before.dump();
  a->click("dialog:Önizlemeyi başlat");
  auto told = [](json const& s) { return dialogOf(s).value("status", "").rfind("Önizleme açılamadı: ", 0) == 0; };
  json const state = a->waitFor(told);
  EXPECT_EQ(dialogOf(state).value("status", ""),
            "Önizleme açılamadı: Aygıt istenen ayarları desteklemiyor. Başka bir aygıt seçin.")
      << state.dump();
  // The connected camera is named beside the missing one, which stays chosen.
  EXPECT_FALSE(devicesIn(dialogOf(state), "cameras").empty()) << state.dump();
  EXPECT_EQ(chosenIn(dialogOf(state), "cameras"), "Kayıtlı aygıt (bağlı değil)") << state.dump();
  EXPECT_TRUE(Program::tile(pageOf(state), "preview").empty()) << state.dump();
}

// The meeting browser died. Ali opens "Aygıt ayarları" (a new browser
// starts), starts the preview and closes the dialog again, all before the
// new page has loaded: once it has, no camera or microphone is open.
TEST_F(MeetingProgramsTest, AClosedDialogStopsAPreviewThatWaitedForANewBrowser) {
  ASSERT_NO_FATAL_FAILURE(openMeetingsAfterItsBrowserDied());
  a->click("devices");
  json state = a->waitFor([](json const& s) { return s.value("frozenBrowser", -1) > 0; });
  ASSERT_GT(state.value("frozenBrowser", -1), 0) << state.dump();
  a->click("dialog:Önizlemeyi başlat");
  EXPECT_EQ(bridgeOf(a->state())["waiting"], json::array({"refresh-devices", "preview"}));
  a->click("dialog:Kapat");
  state = a->state();
  EXPECT_EQ(bridgeOf(state)["waiting"], json::array({"refresh-devices"})) << state.dump();
  EXPECT_FALSE(pageOf(state).value("ready", true));

  ASSERT_TRUE(a->command("thaw-browser").value("ok", false));
  state = a->waitFor([](json const& s) { return pageOf(s).value("ready", false); });
  ASSERT_TRUE(pageOf(state).value("ready", false)) << state.dump();
  // Everything sent at the load has reached the page once it answers this.
  ASSERT_TRUE(a->command("page function () { return 1; }").value("ok", false));
  state = a->state();
  EXPECT_TRUE(bridgeOf(state)["waiting"].empty()) << state.dump();
  EXPECT_FALSE(bridgeOf(state).value("mediaGranted", true)) << state.dump();
  EXPECT_FALSE(bridgeOf(state).value("localMediaLive", true)) << state.dump();
  EXPECT_TRUE(Program::tile(pageOf(state), "preview").empty()) << state.dump();
}

// Ali presses "Görüşme başlat" after the meeting browser died, and the new
// browser dies too before its page has loaded. The call he asked for then
// is not started later by surprise, when he only opens the device dialog.
TEST_F(MeetingProgramsTest, ACallAskedOfABrowserThatDiedBeforeLoadingDoesNotStartLater) {
  ASSERT_NO_FATAL_FAILURE(openMeetingsAfterItsBrowserDied());
  a->click("call");
  json state = a->waitFor([](json const& s) { return s.value("frozenBrowser", -1) > 0; });
  pid_t const second = state.value("frozenBrowser", -1);
  ASSERT_GT(second, 0) << state.dump();
  EXPECT_EQ(bridgeOf(state)["waiting"], json::array({"start"})) << state.dump();
  ASSERT_EQ(::kill(-second, SIGKILL), 0);
  state = a->waitFor([&](json const& s) { return bridgeOf(s).value("engineStopped", false) && s.value("browserPid", 0) == -1; });
  ASSERT_TRUE(bridgeOf(state).value("engineStopped", false)) << state.dump();
  EXPECT_TRUE(bridgeOf(state)["waiting"].empty()) << state.dump();

  a->click("devices");
  state = a->waitFor([](json const& s) { return pageOf(s).value("ready", false); });
  ASSERT_TRUE(pageOf(state).value("ready", false)) << state.dump();
  // A "start" sent at the load would have asked the back end for a room
  // before the page answers this.
  ASSERT_TRUE(a->command("page function () { return 1; }").value("ok", false));
  state = a->state();
  EXPECT_FALSE(bridgeOf(state).value("callActive", true)) << state.dump();
  EXPECT_FALSE(pageOf(state).value("joined", true)) << state.dump();
  EXPECT_FALSE(state.value("signOutBusy", true)) << state.dump();
}

// The meeting browser died. Ali presses "Görüşme başlat" and, a moment
// later, "Görüşmeden ayrıl", while the new browser still starts: the leave
// takes the start back, and once the new page has loaded no call runs. The
// same when the start has just reached the new page and the leave follows
// it there.
TEST_F(MeetingProgramsTest, ALeaveTakesBackACallAskedOfARestartingBrowser) {
  ASSERT_NO_FATAL_FAILURE(openMeetingsAfterItsBrowserDied());
  a->click("call");
  json state = a->waitFor([](json const& s) { return s.value("frozenBrowser", -1) > 0; });
  ASSERT_GT(state.value("frozenBrowser", -1), 0) << state.dump();
  EXPECT_EQ(bridgeOf(state)["waiting"], json::array({"start"})) << state.dump();
  EXPECT_TRUE(pageOf(state).value("leaveEnabled", false)) << state.dump();
  EXPECT_FALSE(pageOf(state).value("joined", true));
  captureIfAsked(*a, "1-start-waits-for-the-browser");
  a->click("leave");
  state = a->state();
  EXPECT_TRUE(bridgeOf(state)["waiting"].empty()) << state.dump();
  EXPECT_FALSE(pageOf(state).value("leaveEnabled", true)) << state.dump();
  captureIfAsked(*a, "2-start-taken-back");

  ASSERT_TRUE(a->command("thaw-browser").value("ok", false));
  state = a->waitFor([](json const& s) { return pageOf(s).value("ready", false); });
  ASSERT_TRUE(pageOf(state).value("ready", false)) << state.dump();
  json const page = a->command(kStartedUp);
  EXPECT_EQ(page.value("value", json()), (json{{"joining", false}, {"inCall", false}})) << page.dump();
  // What the page has reported since: no start runs, no call.
  state = a->waitFor([](json const& s) { return pageOf(s).value("status", "").find("giriş yapıldı") != std::string::npos; });
  EXPECT_FALSE(bridgeOf(state).value("callActive", true)) << state.dump();
  EXPECT_FALSE(bridgeOf(state).value("startWaiting", true)) << state.dump();
  EXPECT_FALSE(pageOf(state).value("joined", true)) << state.dump();
  EXPECT_FALSE(pageOf(state).value("leaveEnabled", true)) << state.dump();
  EXPECT_EQ(pageOf(state)["callState"], "● Hazır");
  EXPECT_FALSE(state.value("signOutBusy", true)) << state.dump();
  captureIfAsked(*a, "3-new-page-without-a-call");
  if (std::getenv("HALVIO_TEST_CAPTURES")) {
    // For the pictures only: what the user sees half a minute later.
    a->waitFor([](json const& s) { return pageOf(s).value("joined", false); }, std::chrono::seconds(30));
    captureIfAsked(*a, "4-half-a-minute-later");
  }

  // The browser dies again; this time the start reaches the new page and
  // the leave follows it at once.
  ASSERT_EQ(::kill(-state.value("browserPid", -1), SIGKILL), 0);
  ASSERT_TRUE(bridgeOf(a->waitFor([](json const& s) { return bridgeOf(s).value("engineStopped", false); }))
                  .value("engineStopped", false));
  a->click("call");
  state = a->waitFor([](json const& s) { return pageOf(s).value("ready", false); });
  ASSERT_TRUE(pageOf(state).value("ready", false)) << state.dump();
  a->click("leave");
  auto noCall = [](json const& s) {
    return !bridgeOf(s).value("startWaiting", true) && !bridgeOf(s).value("callActive", true) &&
           !pageOf(s).value("joined", true) && pageOf(s).value("status", "") == "Toplantıdan ayrıldınız.";
  };
  state = a->waitFor(noCall);
  EXPECT_TRUE(noCall(state)) << state.dump();
  EXPECT_FALSE(pageOf(state).value("leaveEnabled", true)) << state.dump();
  EXPECT_TRUE(pageOf(state).value("callButton", false)) << state.dump();
}

// Ayşe accepts Ali's invitation with "Katıl": her meetings page opens and
// joins his room by itself. Her meeting browser dies in the call, and she
// only opens "Aygıt ayarları" afterwards: the new page stays out of the
// room. "Katıl" still takes her in when she presses it.
TEST_F(MeetingProgramsTest, ARestartedPageDoesNotJoinTheInvitationsRoomByItself) {
  ASSERT_NO_FATAL_FAILURE(startBoth());
  a->click("Meetings");
  ASSERT_TRUE(pageOf(a->waitFor([](json const& s) { return pageOf(s).value("ready", false); })).value("ready", false));
  std::string room, aliClient;
  ASSERT_NO_FATAL_FAILURE(aliInvites(ayse, room, aliClient));
  ASSERT_TRUE(b->waitFor([](json const& s) { return s.value("popup", false); })["popup"]) << b->state().dump();
  b->click("invite-accept");
  json page = b->waitFor([](json const& s) { return pageOf(s).value("joined", false); })["page"];
  ASSERT_TRUE(page.value("joined", false)) << page.dump();
  EXPECT_EQ(page["room"], room);
  auto count = [](char const* text) {
    return [text](json const& s) { return pageOf(s).value("memberCount", "") == text; };
  };
  EXPECT_EQ(pageOf(a->waitFor(count("2 / 8 katılımcı")))["memberCount"], "2 / 8 katılımcı");

  json state = b->state();
  ASSERT_EQ(::kill(state.value("browserPid", -1), SIGKILL), 0);
  state = b->waitFor([](json const& s) { return !pageOf(s).value("joined", true); });
  EXPECT_THAT(pageOf(state).value("status", ""), testing::HasSubstr("Toplantı motoru durdu")) << state.dump();
  EXPECT_EQ(pageOf(state)["callButtonText"], "Katıl") << state.dump();
  EXPECT_EQ(pageOf(a->waitFor(count("1 / 8 katılımcı")))["memberCount"], "1 / 8 katılımcı");

  b->click("devices");
  state = b->waitFor([](json const& s) { return pageOf(s).value("ready", false); });
  ASSERT_TRUE(pageOf(state).value("ready", false)) << state.dump();
  json const startedUp = b->command(kStartedUp);
  EXPECT_EQ(startedUp.value("value", json()), (json{{"joining", false}, {"inCall", false}})) << startedUp.dump();
  state = b->state();
  EXPECT_FALSE(pageOf(state).value("joined", true)) << state.dump();
  EXPECT_FALSE(bridgeOf(state).value("callActive", true)) << state.dump();
  EXPECT_EQ(pageOf(state)["callButtonText"], "Katıl") << state.dump();
  EXPECT_EQ(pageOf(a->state())["memberCount"], "1 / 8 katılımcı");

  b->click("dialog:Kapat");
  b->click("call");
  page = b->waitFor([](json const& s) { return pageOf(s).value("joined", false); })["page"];
  ASSERT_TRUE(page.value("joined", false)) << page.dump();
  EXPECT_EQ(page["room"], room);
  EXPECT_EQ(pageOf(a->waitFor(count("2 / 8 katılımcı")))["memberCount"], "2 / 8 katılımcı");
}

// Ayşe's meeting browser stalls in a call with Ali (stopped, as a loaded or
// sleeping computer stops it) until the room lets her go. Once it runs
// again her page goes back into the room: each sees the other's camera
// again, her chat is the room's again. The second time the room lets Ali
// go as well while hers stands still (his page silent too long, as on a
// loaded machine): both go back in, and each sees the other again. When
// Ali leaves she is alone.
//
// Each side is known here by what its person sees, the other's picture on
// a tile, not by the id of a page: a page the room has let go comes back
// under a new one, and on a loaded machine the room may let go of either.
TEST_F(MeetingProgramsTest, AStalledBrowserTheRoomLetGoGoesBackIntoTheCall) {
  ASSERT_NO_FATAL_FAILURE(openBothMeetings());
  std::string room, aliClient;
  ASSERT_NO_FATAL_FAILURE(aliInvites(ayse, room, aliClient));
  a->click("camera");
  // A page offers loopback candidates only with camera or microphone
  // granted: Ayşe tries her camera in the device dialog first.
  b->click("camera");
  b->click("dialog:Önizlemeyi başlat");
  b->click("dialog:Kapat");
  ASSERT_TRUE(b->waitFor([](json const& s) { return s.value("popup", false); })["popup"]) << b->state().dump();
  b->click("invite-accept");
  json const page = b->waitFor([](json const& s) { return pageOf(s).value("joined", false); })["page"];
  ASSERT_TRUE(page.value("joined", false)) << page.dump();
  b->click("camera");
  // In the call with the other: the count of two, and the other's picture
  // on a tile (a person's own tile shows their own).
  auto inCallSeeing = [](bool (*shows)(json const&)) {
    return [shows](json const& s) {
      json const page = pageOf(s);
      if (!page.value("joined", false) || page.value("memberCount", "") != "2 / 8 katılımcı") return false;
      for (auto const& tile : page.value("tiles", json::array()))
        if (shows(tile)) return true;
      return false;
    };
  };
  json state = b->waitFor(inCallSeeing(&showsAli));
  ASSERT_TRUE(inCallSeeing(&showsAli)(state)) << state.dump();
  state = a->waitFor(inCallSeeing(&showsAyse));
  ASSERT_TRUE(inCallSeeing(&showsAyse)(state)) << state.dump();

  for (bool const aliLetGo : {false, true}) {
    SCOPED_TRACE(aliLetGo ? "the room lets Ali go as well" : "the room lets Ayşe go");
    std::string const hers = pageOf(b->state()).value("client", "");
    // Her browser stops, all of it, until the room has let her go.
    ASSERT_NO_FATAL_FAILURE(stallUntilTheRoomLetsGo(*b, *a, [&](json const& alone) {
      EXPECT_EQ(pageOf(alone)["tiles"].size(), 1u) << alone.dump();
      captureIfAsked(*a, aliLetGo ? "ali-after-the-room-let-ayse-go-again" : "ali-after-the-room-let-ayse-go");
      // The room's clock past its patience: at his next call it lets Ali go.
      if (aliLetGo) hv::test::CloudServer::shared().control("POST", "/control/clock", {{"advanceSeconds", 16}});
    }));

    // Back in, each sees the other again: first Ali, who saw her go, sees
    // her picture once more; then she sees his (until her page has
    // noticed, she would see the call as it stood when it stopped).
    state = a->waitFor(
        [&](json const& s) { return inCallSeeing(&showsAyse)(s) && pageOf(s)["tiles"].size() == 2; },
        std::chrono::seconds(120));
    ASSERT_TRUE(inCallSeeing(&showsAyse)(state)) << state.dump();
    EXPECT_EQ(pageOf(state)["tiles"].size(), 2u) << state.dump();
    if (aliLetGo) {
      EXPECT_NE(pageOf(state).value("client", ""), aliClient) << state.dump();
    }
    state = b->waitFor(
        [&](json const& s) { return inCallSeeing(&showsAli)(s) && pageOf(s)["tiles"].size() == 2; },
        std::chrono::seconds(120));
    captureIfAsked(*b, aliLetGo ? "ayse-after-both-went-back" : "ayse-after-her-browser-ran-again");
    EXPECT_TRUE(inCallSeeing(&showsAli)(state)) << state.dump();
    EXPECT_EQ(pageOf(state)["tiles"].size(), 2u) << state.dump();
    EXPECT_EQ(pageOf(state)["room"], room);
    // Her page went back in as a new stay in the room.
    EXPECT_NE(pageOf(state).value("client", ""), hers) << state.dump();
    // Her room's chat is there again.
    state = b->waitFor([](json const& s) { return pageOf(s).value("chatHeading", "") == "Toplantı sohbeti"; });
    EXPECT_EQ(pageOf(state)["chatHeading"], "Toplantı sohbeti") << state.dump();
  }

  // Ali leaves: she is alone in the room, and sees so.
  a->click("leave");
  auto alone = [](json const& s) {
    json const tiles = pageOf(s).value("tiles", json::array());
    return pageOf(s).value("memberCount", "") == "1 / 8 katılımcı" && tiles.size() == 1 &&
           tiles[0].value("name", "") == "Siz" && showsAyse(tiles[0]);
  };
  state = b->waitFor(alone);
  EXPECT_TRUE(alone(state)) << state.dump();
  EXPECT_TRUE(pageOf(state).value("joined", false)) << state.dump();
}

// Ayşe shares her screen when her meeting browser stalls until the room
// lets her go, twice. Back in the call, her page says that her screen share
// stopped, where she sees it, and neither page shows her screen any more;
// her camera runs again. Once she shares again the line no longer says so.
// The second time her camera has stopped too (the device went away): her
// page says so as well, and her camera is off on both pages; turning it on
// again leaves only the share named, and sharing again clears the line.
TEST_F(MeetingProgramsTest, AStalledBrowserBackInTheCallSaysItsScreenShareOrCameraStopped) {
  ASSERT_NO_FATAL_FAILURE(openBothMeetings());
  std::string room, aliClient;
  ASSERT_NO_FATAL_FAILURE(aliInvites(ayse, room, aliClient));
  a->click("camera");
  json page = b->acceptInvitation();
  ASSERT_TRUE(page.value("joined", false)) << page.dump();
  std::string ayseClient = page["client"];
  b->click("camera");
  json state = b->waitFor([&](json const& s) { return Program::tile(pageOf(s), ayseClient).value("camera", false); });
  ASSERT_TRUE(Program::tile(pageOf(state), ayseClient).value("camera", false)) << state.dump();

  struct Round {
    bool cameraEnds;
    std::string told;
  };
  std::string const screenStopped = "Bağlantı sorunu nedeniyle ekran paylaşımınız durdu; görüşmeye yeniden bağlanıldı.";
  std::vector<Round> const rounds = {
      {false, screenStopped},
      {true, "Bağlantı sorunu nedeniyle ekran paylaşımınız ve kameranız durdu; görüşmeye yeniden bağlanıldı."}};
  // She shares her screen: once the room names her its sharer, her button
  // is lit and her status line says nothing of an earlier rejoin.
  auto share = [&](std::string const& when) {
    b->click("screen");
    // Ali sees the other person of the call, her, as the sharer.
    auto herShareSeen = [](json const& s) {
      std::string const owner = pageOf(s).value("screenOwner", "");
      return !owner.empty() && owner == otherTile(pageOf(s)).value("id", "");
    };
    state = a->waitFor(herShareSeen);
    ASSERT_TRUE(herShareSeen(state)) << when << ": " << state.dump();
    auto sharing = [&](json const& s) {
      std::string const owner = pageOf(s).value("screenOwner", "");
      return !owner.empty() && owner == pageOf(s).value("client", "") && pageOf(s).value("screenLit", false) &&
             pageOf(s).value("status", "").find("yeniden bağlanıldı") == std::string::npos;
    };
    state = b->waitFor(sharing);
    captureIfAsked(*b, "ayse-sharing-" + when);
    EXPECT_TRUE(sharing(state)) << when << ": " << pageOf(state).dump();
  };
  int round = 0;
  for (auto const& [cameraEnds, told] : rounds) {
    SCOPED_TRACE(told);
    state = b->waitFor([](json const& s) { return showsAli(otherTile(pageOf(s))); });
    ASSERT_TRUE(showsAli(otherTile(pageOf(state)))) << state.dump();
    ASSERT_NO_FATAL_FAILURE(share("round-" + std::to_string(++round)));
    if (cameraEnds) {
      // Her camera's track ends, as when the device is unplugged.
      json const ended = b->command("page function () {"
                                    " const video = document.querySelector('article[data-id=\"" + ayseClient +
                                    "\"] video');"
                                    " const tracks = video && video.srcObject ? video.srcObject.getVideoTracks() : [];"
                                    " for (const track of tracks) track.stop();"
                                    " return tracks.length; }");
      ASSERT_EQ(ended.value("value", 0), 1) << ended.dump();
    }
    ASSERT_NO_FATAL_FAILURE(stallUntilTheRoomLetsGo(*b, *a));

    auto backIn = [&](json const& s) {
      std::string const client = pageOf(s).value("client", "");
      return pageOf(s).value("joined", false) && !client.empty() && client != ayseClient &&
             pageOf(s).value("status", "") == told;
    };
    state = b->waitFor(backIn, std::chrono::seconds(120));
    captureIfAsked(*b, cameraEnds ? "ayse-back-in-the-call-camera-ended" : "ayse-back-in-the-call");
    ASSERT_TRUE(backIn(state)) << state.dump();
    EXPECT_TRUE(pageOf(state).value("statusShown", false)) << state.dump();
    EXPECT_EQ(pageOf(state)["screenOwner"], "") << state.dump();
    ayseClient = pageOf(state)["client"];
    EXPECT_EQ(Program::tile(pageOf(state), ayseClient).value("camera", cameraEnds), !cameraEnds) << state.dump();
    // Ali sees her back without her screen, with her camera or without.
    auto seenBack = [&](json const& s) {
      json const tile = otherTile(pageOf(s));
      return pageOf(s).value("screenOwner", "x").empty() && (cameraEnds ? !tile.empty() && !tile.value("camera", true)
                                                                          : showsAyse(tile));
    };
    state = a->waitFor(seenBack, std::chrono::seconds(120));
    EXPECT_TRUE(seenBack(state)) << state.dump();
  }

  // Her camera on again: the line still says that her share stopped, and
  // only that.
  b->click("camera");
  auto cameraBack = [&](json const& s) {
    return Program::tile(pageOf(s), ayseClient).value("camera", false) && pageOf(s).value("status", "") == screenStopped;
  };
  state = b->waitFor(cameraBack);
  EXPECT_TRUE(cameraBack(state)) << state.dump();
  EXPECT_TRUE(pageOf(state).value("statusShown", false)) << state.dump();
  // Sharing again, she is told nothing more.
  ASSERT_NO_FATAL_FAILURE(share("after-the-camera"));
}

// Both see each other's camera; Ayşe turns hers off: on Ali's screen and on
// her own, her tile loses the picture and shows only the avatar on the
// card's background, and a frame that reaches a program for her tile after
// that is not drawn. Then Ali turns his off, and the same holds for his.
TEST_F(MeetingProgramsTest, ACameraTurnedOffLeavesNoPictureOnAnyTile) {
  ASSERT_NO_FATAL_FAILURE(openBothMeetings());
  std::string room, aliClient;
  ASSERT_NO_FATAL_FAILURE(aliInvites(ayse, room, aliClient));
  a->click("camera");
  json const page = b->acceptInvitation();
  ASSERT_TRUE(page.value("joined", false)) << page.dump();
  std::string const ayseClient = page["client"];
  b->click("camera");

  struct View {
    Program* program;
    std::string id;
    std::string name;
  };
  std::vector<View> const views = {{a.get(), ayseClient, "ali-sees-ayse"},
                                    {a.get(), aliClient, "ali-sees-himself"},
                                    {b.get(), aliClient, "ayse-sees-ali"},
                                    {b.get(), ayseClient, "ayse-sees-herself"}};
  // A camera's picture fills the tile's sides beside the avatar; a tile
  // without one shows the card there and nothing else.
  auto pictured = [](json const& d) { return d.value("picture", 0L) * 4 > d.value("looked", 0L); };
  auto bare = [](json const& d) { return d.value("ok", false) && d.value("looked", 0L) > 0 && d.value("picture", -1L) == 0; };
  for (auto const& view : views) {
    json const shown = waitDrawn(*view.program, view.id, pictured);
    EXPECT_TRUE(pictured(shown)) << view.name << ": " << shown.dump();
  }

  for (auto const& [who, program] : {std::pair{ayseClient, b.get()}, std::pair{aliClient, a.get()}}) {
    std::string const turnedOff = who;
    program->click("camera");
    for (auto const& view : views) {
      if (view.id != turnedOff) continue;
      json const state = view.program->waitFor(
          [&](json const& s) { return !Program::tile(pageOf(s), turnedOff).value("camera", true); });
      ASSERT_FALSE(Program::tile(pageOf(state), turnedOff).value("camera", true)) << view.name << ": " << state.dump();
      json const off = waitDrawn(*view.program, turnedOff, bare, view.name + "-camera-off");
      EXPECT_TRUE(bare(off)) << view.name << ", camera off: " << off.dump();
      // A frame for the tile that comes now is answered and not drawn.
      json const answer = view.program->command(frameFromThePage(turnedOff));
      ASSERT_TRUE(answer.value("ok", false) && answer.value("value", false)) << view.name << ": " << answer.dump();
      json const after = drawn(*view.program, turnedOff, view.name + "-frame-after-camera-off");
      EXPECT_TRUE(bare(after)) << view.name << ", a frame after the camera went off: " << after.dump();
    }
  }
}

// The chat of the meetings page is the room's, "Toplantı sohbeti", in every
// call on the page and between them, not only in the first call.
TEST_F(MeetingProgramsTest, EveryCallOnThePageKeepsTheRoomsChatHeading) {
  xvfb = std::make_unique<hv::test::XvfbServer>(1600, 1000);
  ASSERT_NO_FATAL_FAILURE(openAlisMeetings());
  json state = a->waitFor([](json const& s) { return pageOf(s).value("ready", false); });
  ASSERT_TRUE(pageOf(state).value("ready", false)) << state.dump();
  EXPECT_EQ(pageOf(state)["chatHeading"], "Toplantı sohbeti") << state.dump();
  for (int call = 1; call <= 3; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    a->click("call");
    state = a->waitFor([](json const& s) { return pageOf(s).value("joined", false); });
    ASSERT_TRUE(pageOf(state).value("joined", false)) << state.dump();
    EXPECT_EQ(pageOf(state)["chatHeading"], "Toplantı sohbeti") << state.dump();
    a->click("leave");
    state = a->waitFor([](json const& s) {
      return !pageOf(s).value("joined", true) && pageOf(s).value("status", "") == "Toplantıdan ayrıldınız.";
    });
    ASSERT_FALSE(pageOf(state).value("joined", true)) << state.dump();
    EXPECT_EQ(pageOf(state)["chatHeading"], "Toplantı sohbeti") << state.dump();
  }
}

// The call area and the chat card on the common small desktop and larger
// ones, from the layout's own boxes: no button lies over another (but for a
// small one set over a corner of a larger one on purpose), over a text or an
// icon not its own, is cut by its container or leaves its card, no one-line
// text is cut or drawn over another, and a shared screen gets the stage, not
// a corner of it.
struct Box {
  double x, y, w, h;
  explicit Box(json const& r) : x(r[0]), y(r[1]), w(r[2]), h(r[3]) {}
  double overlap(Box const& o) const {
    double const dx = std::min(x + w, o.x + o.w) - std::max(x, o.x);
    double const dy = std::min(y + h, o.y + o.h) - std::max(y, o.y);
    return dx > 0 && dy > 0 ? dx * dy : 0;
  }
  bool holds(Box const& o) const { return overlap(o) >= o.w * o.h - 1; }
};

void expectCleanCard(json const& geometry, std::string const& when) {
  json const& buttons = geometry["buttons"];
  json const& texts = geometry["texts"];
  json const& icons = geometry["icons"];
  ASSERT_FALSE(buttons.empty()) << when;
  Box const card(geometry["card"]);
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    Box const full(buttons[i]["box"]), shown(buttons[i]["visible"]);
    EXPECT_GE(shown.w * shown.h, full.w * full.h - 1) << when << ": button cut " << buttons[i].dump();
    EXPECT_TRUE(card.holds(full)) << when << ": button out of its card " << buttons[i].dump() << " card "
                                  << geometry["card"].dump();
    for (std::size_t j = i + 1; j < buttons.size(); ++j) {
      Box const other(buttons[j]["visible"]);
      if (shown.holds(other) || other.holds(shown)) continue;
      EXPECT_LT(shown.overlap(other), 1.0) << when << ": " << buttons[i].dump() << " over " << buttons[j].dump();
    }
    for (json const* marks : {&texts, &icons})
      for (auto const& mark : *marks) {
        Box const drawn(mark["box"]);
        if (full.holds(drawn)) continue;
        EXPECT_LT(shown.overlap(drawn), 1.0) << when << ": " << buttons[i].dump() << " over " << mark.dump();
      }
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Box const shown(texts[i]["visible"]);
    EXPECT_GE(shown.w + 1, texts[i]["needs"].get<double>()) << when << ": text cut " << texts[i].dump();
    EXPECT_GE(shown.h + 1, texts[i]["needsHeight"].get<double>()) << when << ": text cut " << texts[i].dump();
    for (std::size_t j = i + 1; j < texts.size(); ++j)
      EXPECT_LT(shown.overlap(Box(texts[j]["visible"])), 1.0)
          << when << ": " << texts[i].dump() << " over " << texts[j].dump();
  }
}

// The call card and the chat card beside it.
void expectCleanLayout(json const& geometry, std::string const& when) {
  expectCleanCard(geometry, when);
  ASSERT_TRUE(geometry.contains("chat")) << when << ": no chat card";
  expectCleanCard(geometry["chat"], when + ", chat card");
}

json buttonNamed(json const& geometry, std::string const& name) {
  for (auto const& button : geometry["buttons"])
    if (button.value("name", "") == name) return button;
  return nullptr;
}

// Where the window leaves the page room for them, the page's own sizes: the
// side cards 340 and 300 wide, four tiles in a row at a quarter of their
// area less 40 (one in a 190-pixel column beside a shared screen), the
// device chevrons 26 × 28 over the top right corner of their buttons, the
// call's state beside the title.
void expectThePagesOwnSizes(json const& geometry, std::string const& when, bool screen) {
  json const& layout = geometry["layout"];
  EXPECT_EQ(layout["directory"], 340) << when << " " << layout.dump();
  EXPECT_EQ(layout["chat"], 300) << when << " " << layout.dump();
  double const area = layout["tilesArea"];
  if (screen) {
    EXPECT_EQ(area, 190) << when << " " << layout.dump();
  }
  double const side = std::max(screen ? area - 18 : (area - 40) * 0.25, 100.0);
  EXPECT_FALSE(layout["tileSides"].empty()) << when;
  for (auto const& s : layout["tileSides"]) EXPECT_DOUBLE_EQ(s.get<double>(), side) << when << " " << layout.dump();
  EXPECT_TRUE(layout["headingBeside"]) << when;
  for (auto const& [chevron, main] : {std::pair{"MicDevices", "MicControl"}, std::pair{"CameraDevices", "CameraControl"}}) {
    json const small = buttonNamed(geometry, chevron), large = buttonNamed(geometry, main);
    ASSERT_TRUE(small.is_object()) << when << ": no " << chevron;
    ASSERT_TRUE(large.is_object()) << when << ": no " << main;
    Box const c(small["box"]), m(large["box"]);
    EXPECT_NEAR(c.w, 26, 0.5) << when;
    EXPECT_NEAR(c.h, 28, 0.5) << when;
    EXPECT_NEAR(c.x + c.w, m.x + m.w - 5, 0.5) << when << " " << small.dump() << " " << large.dump();
    EXPECT_NEAR(c.y, m.y + 10, 0.5) << when << " " << small.dump() << " " << large.dump();
  }
}

struct Desktop {
  char const* name;
  // The screen's size; the window opens at 1584 × 992 where that fits, else
  // as large as the screen lets it.
  int width, height;
  // The page's own sizes fit this window.
  bool ownSizes;
};

class MeetingLayoutSizes : public MeetingProgramsTest, public testing::WithParamInterface<Desktop> {};

TEST_P(MeetingLayoutSizes, TheCallAreaFitsItsButtonsTextsAndSharedScreen) {
  auto const [name, width, height, ownSizes] = GetParam();
  std::string const size = name;
  xvfb = std::make_unique<hv::test::XvfbServer>(width, height);
  hv::test::WindowManager desktop(xvfb->display());
  ASSERT_NO_FATAL_FAILURE(openAlisMeetings());
  ASSERT_TRUE(pageOf(a->waitFor([](json const& s) { return pageOf(s).value("ready", false); })).value("ready", false));
  json geometry = a->command("geometry");
  expectCleanLayout(geometry, size + " before the call");
  if (size == "Window1584x992") {
    EXPECT_EQ(geometry["layout"]["window"], json::array({1584, 992})) << geometry.dump();
  }

  a->click("call");
  ASSERT_TRUE(pageOf(a->waitFor([](json const& s) { return pageOf(s).value("joined", false); })).value("joined", false));
  // The timer has ticked at least once: the header holds all its texts.
  a->waitFor([](json const& s) { return pageOf(s).value("callState", "") == "● Görüşme sürüyor"; });
  geometry = a->command("geometry");
  expectCleanLayout(geometry, size + " in the call");
  if (ownSizes) expectThePagesOwnSizes(geometry, size + " in the call", false);

  // The status line shows the longest texts the page gives whole, on two
  // lines where one does not hold them, and the call's buttons stay where
  // they are whether a text shows, on one line or two, or none.
  auto toolbar = [](json const& g) {
    json boxes = json::object();
    for (char const* name : {"MicControl", "CameraControl", "ScreenControl", "DeviceControl", "LeaveControl"})
      if (json const button = buttonNamed(g, name); button.is_object()) boxes[name] = button["box"];
    return boxes;
  };
  json const buttonsAt = toolbar(geometry);
  ASSERT_EQ(buttonsAt.size(), 5u) << geometry.dump();
  struct Said {
    std::string text;
    bool shown;
  };
  for (auto const& [text, shown] :
       {Said{"Bağlantı sorunu nedeniyle ekran paylaşımınız ve kameranız durdu; görüşmeye yeniden bağlanıldı.", true},
        Said{"Kamera açılamadı: Kamera görüntüsü tüm uyumluluk profillerinde yeşil görünüyor. Kamera sürücüsünü "
             "yeniden başlatın.",
             true},
        Said{"Toplantı açık. Davet kodunu paylaşın. Kamera ve mikrofon kapalı.", false},
        Said{"Kamera açılamadı: Aygıt kullanma izni verilmedi.", true}}) {
    std::string const when = size + ", status \"" + text + "\"";
    // Said again should the page say something of its own meanwhile.
    for (int i = 0; i < 5 && (i == 0 || geometry.value("statusText", "") != text); ++i) {
      a->command("page function () { document.getElementById('status').textContent = " + json(text).dump() + "; }");
      json const state = a->waitFor([&](json const& s) { return pageOf(s).value("status", "") == text; });
      ASSERT_EQ(pageOf(state)["status"], text) << when;
      geometry = a->command("geometry");
    }
    ASSERT_EQ(geometry["statusText"], text) << when;
    EXPECT_EQ(toolbar(geometry), buttonsAt) << when << ": " << geometry.dump();
    ASSERT_EQ(geometry.contains("status"), shown) << when << ": " << geometry.dump();
    if (!shown) continue;
    json const& status = geometry["status"];
    Box const box(status["box"]), visible(status["visible"]);
    EXPECT_GE(box.w + 0.5, status["needs"].get<double>()) << when << ": " << status.dump();
    EXPECT_GE(box.h + 0.5, status["needsHeight"].get<double>()) << when << ": " << status.dump();
    EXPECT_GE(visible.h + 0.5, box.h) << when << ": " << status.dump();
    EXPECT_GE(visible.w + 0.5, box.w) << when << ": " << status.dump();
    captureIfAsked(*a, size + "-status-" + std::to_string(text.size()));
  }

  a->click("screen");
  geometry = a->command("geometry");
  for (int i = 0; i < 450 && !geometry.contains("picture"); ++i) {
    std::this_thread::sleep_for(200ms);
    geometry = a->command("geometry");
  }
  ASSERT_TRUE(geometry.contains("picture")) << geometry.dump();
  expectCleanLayout(geometry, size + " sharing the screen");
  if (ownSizes) expectThePagesOwnSizes(geometry, size + " sharing the screen", true);
  Box const card(geometry["card"]), stage(geometry["stage"]);
  // The stage takes most of the call area's width, and the picture, kept
  // in its proportions, as much of the stage as it can.
  EXPECT_GE(stage.w, card.w * 0.55) << geometry.dump();
  double const scale =
      std::min(stage.w / geometry["picture"][0].get<double>(), stage.h / geometry["picture"][1].get<double>());
  EXPECT_GE(geometry["picture"][0].get<double>() * scale, card.w * 0.55) << geometry.dump();
}

INSTANTIATE_TEST_SUITE_P(Desktops, MeetingLayoutSizes,
                         testing::Values(Desktop{"Screen1366x768", 1366, 768, false},
                                         Desktop{"Window1584x992", 1760, 1100, true},
                                         Desktop{"Screen1600x900", 1600, 900, true}),
                         [](auto const& info) { return std::string(info.param.name); });

// A tile's name bar sets no width of its own: in a call with Hüsamettin
// and Mehmet, Ali's tile of Hüsamettin shows the name whole without the
// camera-off icon; on the smallest desktop it ends in an ellipsis before
// the icon. A name is never drawn under the icon nor off the tile: as
// drawn on the screen, each name, or its ellipsis, ends clear of the
// icon's first pixel, its slash included. The tiles are drawn whole: a
// selected tile's border on all its sides wherever the tile stands in its
// row, a camera-off tile's avatar clear of its name bar.
class MeetingTileNames : public MeetingProgramsTest, public testing::WithParamInterface<Desktop> {};

TEST_P(MeetingTileNames, ANameEndsOnlyWhereItWouldReachTheCameraIconOrTheTilesEdge) {
  auto const [name, width, height, ownSizes] = GetParam();
  std::string const size = name;
  auto& cloud = hv::test::CloudServer::shared();
  hv::test::GoogleUser const husamettin = hv::test::newGoogleUser(cloud, "Hüsamettin Yılmaz");
  hv::test::GoogleUser const mehmet = hv::test::newGoogleUser(cloud, "Mehmet Demir");
  for (auto const* contact : {&husamettin, &mehmet})
    cloud.control("POST", "/control/contact", {{"owner", ali.uid}, {"contact", contact->email}});
  xvfb = std::make_unique<hv::test::XvfbServer>(width, height);
  hv::test::WindowManager desktop(xvfb->display());
  ASSERT_NO_FATAL_FAILURE(openBothMeetings(&husamettin, "husamettin"));
  std::string room, aliClient;
  ASSERT_NO_FATAL_FAILURE(aliInvites(husamettin, room, aliClient));
  json page = b->acceptInvitation();
  ASSERT_TRUE(page.value("joined", false)) << page.dump();
  std::string const his = page["client"];
  // Mehmet comes too, his camera off throughout.
  auto c = std::make_unique<Program>(folder / "mehmet", mehmet, xvfb->display(),
                                     writeTwoColourCamera(folder / "mehmet", {40, 220, 40}, {220, 40, 220}, true));
  ASSERT_TRUE(c->waitFor([](json const& s) { return s.value("signedIn", false); }).value("signedIn", false));
  c->click("Meetings");
  ASSERT_TRUE(pageOf(c->waitFor([](json const& s) { return pageOf(s).value("ready", false); })).value("ready", false));
  hv::test::signInAs(&ali);
  hv::callFunction("halvioMeeting",
                   {{"action", "invite"}, {"room", room}, {"client", aliClient}, {"members", {mehmet.uid}}}, true);
  page = c->acceptInvitation();
  ASSERT_TRUE(page.value("joined", false)) << page.dump();
  std::string const mehmets = page["client"];
  json const three = a->waitFor([](json const& s) { return pageOf(s).value("tiles", json::array()).size() == 3; });
  ASSERT_EQ(pageOf(three)["tiles"].size(), 3u) << three.dump();

  // His tile in Ali's call area, as laid out.
  auto nameIn = [&](json const& geometry) {
    for (auto const& entry : geometry.value("layout", json::object()).value("tileNames", json::array()))
      if (entry.value("id", "") == his) return entry;
    return json();
  };
  auto check = [&](bool camera) {
    std::string const when = size + (camera ? ", camera on" : ", camera off");
    json const state = a->waitFor([&](json const& s) {
      json const tile = Program::tile(pageOf(s), his);
      return !tile.empty() && tile.value("camera", !camera) == camera;
    });
    ASSERT_EQ(Program::tile(pageOf(state), his).value("camera", !camera), camera) << when << ": " << state.dump();
    json geometry = a->command("geometry");
    json entry = nameIn(geometry);
    // The icon goes with the state that switched the camera; the layout
    // follows at its next pass.
    for (int i = 0; i < 50 && (entry.is_null() || entry.contains("icon") == camera); ++i) {
      std::this_thread::sleep_for(100ms);
      geometry = a->command("geometry");
      entry = nameIn(geometry);
    }
    ASSERT_TRUE(entry.is_object()) << when << ": " << geometry.dump();
    EXPECT_EQ(entry["text"], "Hüsamettin") << when;
    ASSERT_NE(entry.contains("icon"), camera) << when << ": " << entry.dump();
    Box const text(entry["box"]), inside(entry["barInside"]);
    // Beside the icon the name keeps a gap before it.
    double const limit = camera ? inside.x + inside.w : Box(entry["icon"]).x - 4;
    double const needs = entry["needs"];
    EXPECT_LE(text.x + text.w, limit + 0.5) << when << ": " << entry.dump();
    EXPECT_NEAR(text.w, std::min(needs, limit - text.x), 0.5) << when << ": " << entry.dump();
    // His name is whole without the icon; the smallest desktop's tiles cut
    // it beside the icon.
    if (camera) {
      EXPECT_GE(text.w + 0.5, needs) << when << ": " << entry.dump();
    } else if (size == "Screen1366x768") {
      EXPECT_LT(text.w + 0.5, needs) << when << ": " << entry.dump();
    }
    // As drawn on the screen: with the icon, each name ends before the
    // icon's first pixel with a few columns of the bar between (a name
    // that ended at the icon left two, its last letter touching the
    // slash).
    std::vector<std::pair<std::string, std::string>> names = {{his, "husamettin"}};
    if (!camera) names.emplace_back(mehmets, "mehmet");
    for (auto const& [id, who] : names) {
      json const shown = waitDrawn(*a, id, [&](json const& d) { return (d.value("iconLeft", -1) >= 0) != camera; },
                                   size + "-" + who + (camera ? "-camera-on" : "-camera-off"));
      ASSERT_TRUE(shown.value("ok", false)) << when << ", " << who << ": " << shown.dump();
      EXPECT_GE(shown.value("nameRight", -1), 0) << when << ", " << who << ": " << shown.dump();
      if (camera) continue;
      EXPECT_GE(shown.value("iconLeft", -1), 0) << when << ", " << who << ": " << shown.dump();
      EXPECT_GE(shown.value("iconLeft", -1) - shown.value("nameRight", -1) - 1, 3)
          << when << ", " << who << ": " << shown.dump();
    }
  };
  ASSERT_NO_FATAL_FAILURE(check(false));

  // Ali taps Mehmet's tile, which follows others in its row, and then the
  // row's first: as drawn on the screen, the selected tile's border runs
  // along all four of its sides (Mehmet's once stopped at his name bar on
  // the right and had no bottom edge).
  json const row = pageOf(a->state()).value("tiles", json::array());
  ASSERT_EQ(row.size(), 3u) << row.dump();
  std::string const first = row[0].value("id", "");
  ASSERT_NE(first, mehmets) << row.dump();
  auto whole = [](json const& d) {
    json const border = d.value("border", json::object());
    for (char const* side : {"top", "bottom", "left", "right"})
      if (border.value(side, 0.0) < 0.95) return false;
    return true;
  };
  for (auto const& [id, who] : {std::pair{mehmets, "mehmet"}, std::pair{first, "first"}}) {
    a->click("tile:" + id);
    json const shown = waitDrawn(*a, id, whole, size + "-" + who + "-selected");
    EXPECT_TRUE(whole(shown)) << size << ", " << who << " selected: " << shown.dump();
  }
  // A camera-off tile's avatar ends above its name bar.
  for (auto const& [id, who] : {std::pair{his, "husamettin"}, std::pair{mehmets, "mehmet"}}) {
    json const shown = drawn(*a, id);
    ASSERT_TRUE(shown.contains("avatar")) << size << ", " << who << ": " << shown.dump();
    Box const avatar(shown["avatar"]), bar(shown["bar"]);
    EXPECT_GT(avatar.h, 0) << size << ", " << who << ": " << shown.dump();
    EXPECT_LE(avatar.y + avatar.h, bar.y) << size << ", " << who << ": " << shown.dump();
  }

  b->click("camera");
  ASSERT_NO_FATAL_FAILURE(check(true));
}

INSTANTIATE_TEST_SUITE_P(Desktops, MeetingTileNames,
                         testing::Values(Desktop{"Screen1366x768", 1366, 768, false},
                                         Desktop{"Window1584x992", 1760, 1100, true},
                                         Desktop{"Screen1584x992", 1584, 992, false},
                                         Desktop{"Screen1920x1080", 1920, 1080, false}),
                         [](auto const& info) { return std::string(info.param.name); });

// A call whose media cannot flow (every UDP packet of this network dropped,
// as behind a NAT that maps each destination to a port of its own) says so
// on both sides instead of showing a call that seems to run. When Ali's
// meeting browser then dies, Ayşe sees him leave at once (the room would
// time a silent member out only much later: its clock is held back here),
// and Ali is told why his call ended.
TEST_F(MeetingProgramsTest, ACallWithoutMediaSaysSoAndADeadBrowserLeavesTheRoom) {
  // The rule drops every UDP packet of the network it is made in: only a
  // network of the test's own, which goes with the test's process however
  // it ends, may have it.
  if (!network->ownNetwork()) GTEST_SKIP() << "needs a network namespace of its own (root)";
  if (std::system("iptables -w -I INPUT -p udp -j DROP 2>/dev/null") != 0) GTEST_SKIP() << "no iptables here";
  struct Restore {
    ~Restore() {
      [[maybe_unused]] int const dropped = std::system("iptables -w -D INPUT -p udp -j DROP 2>/dev/null");
      if (clockMoved) hv::test::CloudServer::shared().control("POST", "/control/clock", {{"advanceSeconds", 3600}});
    }
    bool clockMoved = false;
  } restore;
  ASSERT_NO_FATAL_FAILURE(openBothMeetings());
  std::string room, aliClient;
  ASSERT_NO_FATAL_FAILURE(aliInvites(ayse, room, aliClient));
  a->click("camera");
  ASSERT_TRUE(b->waitFor([](json const& s) { return s.value("popup", false); })["popup"]) << b->state().dump();
  b->click("invite-accept");
  json page = b->waitFor([](json const& s) { return pageOf(s).value("joined", false); })["page"];
  ASSERT_TRUE(page.value("joined", false)) << page.dump();
  std::string const ayseClient = page["client"];
  b->click("camera");

  // Each side tells of the connection that cannot be made.
  for (auto const& [program, other, name] : {std::tuple{a.get(), ayseClient, ayse.name}, std::tuple{b.get(), aliClient, ali.name}}) {
    json const told = program->waitFor([&](json const& s) {
      return Program::tile(pageOf(s), other).value("failed", false) && pageOf(s).value("statusShown", false);
    }, std::chrono::seconds(120));
    EXPECT_TRUE(Program::tile(pageOf(told), other).value("failed", false)) << told.dump();
    EXPECT_EQ(pageOf(told).value("status", ""), "Medya bağlantısı kurulamadı: " + name) << told.dump();
    EXPECT_TRUE(pageOf(told).value("statusShown", false)) << told.dump();
  }

  hv::test::CloudServer::shared().control("POST", "/control/clock", {{"advanceSeconds", -3600}});
  restore.clockMoved = true;
  pid_t const browser = a->state().value("browserPid", -1);
  ASSERT_GT(browser, 0);
  ASSERT_EQ(::kill(browser, SIGKILL), 0);
  json const alone = b->waitFor([](json const& s) { return pageOf(s).value("tiles", json::array()).size() == 1; });
  EXPECT_EQ(pageOf(alone).value("tiles", json::array()).size(), 1u) << alone.dump();
  EXPECT_EQ(pageOf(alone)["memberCount"], "1 / 8 katılımcı") << alone.dump();
  // Whose media could not be reached has gone, and so has the line about him.
  EXPECT_NE(pageOf(alone).value("status", ""), "Medya bağlantısı kurulamadı: " + ali.name) << alone.dump();
  json const told = a->waitFor([](json const& s) { return !pageOf(s).value("joined", true); });
  EXPECT_EQ(pageOf(told).value("status", ""), "Toplantı motoru durdu. Bir sonraki işlemde yeniden başlatılacak.") << told.dump();
  EXPECT_TRUE(pageOf(told).value("statusShown", false)) << told.dump();
}

// Ali calls Ayşe from their chat with "Görüntülü ara": she is rung as by a
// call from the meetings page (the invitation pops up), and her "Katıl"
// takes her into his room.
TEST_F(MeetingProgramsTest, AVideoCallFromAChatRingsTheOtherPerson) {
  ASSERT_NO_FATAL_FAILURE(startBoth());
  a->click("Messenger");
  ASSERT_TRUE(pageOf(a->waitFor([](json const& s) { return pageOf(s).value("ready", false); })).value("ready", false));
  a->click("person:" + ayse.name);
  json state = a->waitFor([](json const& s) { return !pageOf(s).value("conversation", "").empty(); });
  ASSERT_FALSE(pageOf(state).value("conversation", "").empty()) << state.dump();
  a->click("messenger-video");
  state = a->waitFor([](json const& s) { return pageOf(s).value("joined", false); });
  ASSERT_TRUE(pageOf(state).value("joined", false)) << state.dump();
  std::string const room = pageOf(state)["room"];

  ASSERT_TRUE(b->waitFor([](json const& s) { return s.value("popup", false); })["popup"]) << b->state().dump();
  b->click("invite-accept");
  json const page = b->waitFor([](json const& s) { return pageOf(s).value("joined", false); })["page"];
  ASSERT_TRUE(page.value("joined", false)) << page.dump();
  EXPECT_EQ(page["room"], room);
  json const both = a->waitFor([](json const& s) { return pageOf(s).value("memberCount", "") == "2 / 8 katılımcı"; });
  EXPECT_EQ(pageOf(both)["memberCount"], "2 / 8 katılımcı") << both.dump();
}

// Someone makes an account and tells Ali the address at once: Ali opens his
// contacts that moment and types it as he heard it (capitals, blanks around
// it) into the search, which the add dialog starts with. The first try finds it.
TEST_F(MeetingProgramsTest, AnAccountMadeAMomentAgoIsAddedAtTheFirstTry) {
  xvfb = std::make_unique<hv::test::XvfbServer>(1600, 1000);
  a = std::make_unique<Program>(folder / "ali", ali, xvfb->display(),
                                writeTwoColourCamera(folder / "ali", {220, 40, 40}, {40, 40, 220}, true));
  ASSERT_TRUE(a->waitFor([](json const& s) { return s.value("signedIn", false); })["signedIn"]) << a->state().dump();

  hv::test::GoogleUser const can = hv::test::newGoogleUser(hv::test::CloudServer::shared(), "Can Demir");
  std::string heard = " " + can.email + " ";
  for (char& c : heard) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  a->click("Contacts");
  json typed = a->command("type ContactSearch " + heard);
  for (int i = 0; i < 150 && !typed.value("ok", false); ++i) {
    std::this_thread::sleep_for(100ms);
    typed = a->command("type ContactSearch " + heard);
  }
  ASSERT_TRUE(typed.value("ok", false)) << typed.dump();
  a->click("AddPerson");
  a->click("question:Kişi ekle");
  auto has = [&](json const& s) {
    auto const contacts = pageOf(s).value("contacts", json::array());
    return std::find(contacts.begin(), contacts.end(), json(can.uid)) != contacts.end();
  };
  // A refusal would show on the status line.
  std::string const before = pageOf(a->state()).value("status", "");
  json const after = a->waitFor([&](json const& s) { return has(s) || pageOf(s).value("status", "") != before; });
  EXPECT_TRUE(has(after)) << after.dump();
  EXPECT_EQ(pageOf(after)["status"], before) << after.dump();
}

}  // namespace
