// Two programs in two homes behind NAT: each probe (the program's start-up,
// window and browser) runs inside its home's network namespace, signed in to
// the back end deployed in the public namespace. Each main window advertises
// its home's NAT address, and the two meet in a call whose peer connections
// find their way with the STUN servers of the client configuration (coturn
// there). Skipped unless root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meeting_program.h"
#include "network/nat_deployment.h"
#include "support/cloud_server.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using hv::test::NatLab;
using hv::test::pageOf;
using hv::test::Program;
using hv::test::showsAli;
using hv::test::showsAyse;
using hv::test::writeTwoColourCamera;
using nlohmann::json;
using namespace std::chrono_literals;

class MeetingNatTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string why = NatLab::unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    hv::test::isolateUserFolders();
    folder = hv::test::makeTempFolder("meeting-nat");
    deployment = std::make_unique<hv::test::NatDeployment>(folder / "deployment");
    const auto base = deployment->baseUrl();
    ali = hv::test::newGoogleUser(base, deployment->caFile(), "Ali Arayan");
    ayse = hv::test::newGoogleUser(base, deployment->caFile(), "Ayşe Yılmaz");
    const auto added = hv::test::rawRequest("POST", base + "/control/contact",
                                            json{{"owner", ali.uid}, {"contact", ayse.email}}.dump(),
                                            deployment->caFile());
    ASSERT_EQ(added.status, 200) << added.body;
  }
  void TearDown() override {
    a.reset();
    b.reset();
    xvfbA.reset();
    xvfbB.reset();
    deployment.reset();
    if (!folder.empty()) fs::remove_all(folder);
  }
  std::vector<std::string> inHome(const std::string& space) { return {"/usr/sbin/ip", "netns", "exec", space}; }

  fs::path folder;
  std::unique_ptr<hv::test::NatDeployment> deployment;
  hv::test::GoogleUser ali, ayse;
  std::unique_ptr<hv::test::XvfbServer> xvfbA, xvfbB;
  std::unique_ptr<Program> a, b;
};

TEST_F(MeetingNatTest, ProgramsInTwoHomesMeetAndSeeEachOthersCamera) {
  // An X server in each home, started from there: the programs reach it by
  // its abstract socket, which belongs to the home's namespace. The socket
  // file in /tmp is shared by every namespace, and an X server elsewhere
  // that picks the same display number replaces or removes it.
  auto& lab = deployment->lab();
  lab.enter(lab.home1());
  xvfbA = std::make_unique<hv::test::XvfbServer>(1366, 768);
  lab.enter(lab.home2());
  xvfbB = std::make_unique<hv::test::XvfbServer>(1366, 768);
  lab.enter(lab.publicSide());
  a = std::make_unique<Program>(folder / "ali", ali, xvfbA->display(),
                                writeTwoColourCamera(folder / "ali", {220, 40, 40}, {40, 40, 220}, true),
                                inHome(lab.home1()));
  b = std::make_unique<Program>(folder / "ayse", ayse, xvfbB->display(),
                                writeTwoColourCamera(folder / "ayse", {220, 220, 40}, {40, 220, 220}, false),
                                inHome(lab.home2()));
  // Each main window advertises its home's NAT address, as the back end saw it.
  for (auto const& [program, address] : {std::pair{a.get(), NatLab::kHome1Public}, std::pair{b.get(), NatLab::kHome2Public}}) {
    json const s = program->waitFor([&](json const& s) { return s.value("address", "") == address; });
    EXPECT_EQ(s.value("address", ""), address) << s.dump();
  }
  for (auto* program : {a.get(), b.get()}) {
    json const s = program->waitFor([](json const& s) { return s.value("signedIn", false); });
    ASSERT_TRUE(s.value("signedIn", false)) << s.dump();
    program->click("Meetings");
    json const page =
        program->waitFor([](json const& s) { return pageOf(s).value("ready", false); }).value("page", json::object());
    ASSERT_TRUE(page.value("ready", false)) << program->state().dump();
  }

  a->click("call");
  json page = a->waitFor([](json const& s) { return pageOf(s).value("joined", false); })["page"];
  ASSERT_TRUE(page.value("joined", false)) << page.dump();
  std::string const room = page["room"], aliClient = page["client"];
  a->click("camera");

  hv::test::signInAs(&ali);
  hv::callFunction("halvioMeeting", {{"action", "invite"}, {"room", room}, {"client", aliClient}, {"members", {ayse.uid}}},
                   true);
  page = b->acceptInvitation();
  ASSERT_TRUE(page.value("joined", false)) << page.dump();
  std::string const ayseClient = page["client"];
  b->click("camera");

  // Through both NATs, each sees the other's camera.
  json const seenByAyse = b->waitFor(
      [&](json const& s) { return showsAli(Program::tile(pageOf(s), aliClient)); }, 150s);
  json const seenByAli = a->waitFor(
      [&](json const& s) { return showsAyse(Program::tile(pageOf(s), ayseClient)); }, 150s);
  EXPECT_TRUE(showsAli(Program::tile(pageOf(seenByAyse), aliClient))) << seenByAyse.dump();
  EXPECT_TRUE(showsAyse(Program::tile(pageOf(seenByAli), ayseClient))) << seenByAli.dump();
  EXPECT_EQ(pageOf(seenByAli)["memberCount"], "2 / 8 katılımcı");
}

}  // namespace
