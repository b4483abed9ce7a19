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

#include <thread>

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

struct Network : testing::Environment {
  void SetUp() override { isolated = hv::test::enterLoopbackCloudNetwork(); }
  bool isolated = false;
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
    if (!folder.empty()) fs::remove_all(folder);
  }

  fs::path folder;
  hv::test::GoogleUser ali, ayse;
  std::unique_ptr<hv::test::XvfbServer> xvfb;
  std::unique_ptr<Program> a, b;
};

TEST_F(MeetingProgramsTest, AnInvitedProgramJoinsBothSeeEachOthersCameraAndOneLeaves) {
  xvfb = std::make_unique<hv::test::XvfbServer>(1600, 1000);
  a = std::make_unique<Program>(folder / "ali", ali, xvfb->display(),
                                writeTwoColourCamera(folder / "ali", {220, 40, 40}, {40, 40, 220}, true));
  b = std::make_unique<Program>(folder / "ayse", ayse, xvfb->display(),
                                writeTwoColourCamera(folder / "ayse", {220, 220, 40}, {40, 220, 220}, false));
  for (auto* program : {a.get(), b.get()})
    {
    json const s = program->waitFor([](json const& s) { return s.value("signedIn", false); });
    ASSERT_TRUE(s.value("signedIn", false)) << s.dump();
  }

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
  a = std::make_unique<Program>(folder / "ali", ali, xvfb->display(),
                                writeTwoColourCamera(folder / "ali", {220, 40, 40}, {40, 40, 220}, true));
  ASSERT_TRUE(a->waitFor([](json const& s) { return s.value("signedIn", false); }).value("signedIn", false));
  a->click("Meetings");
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
