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
#include <thread>

#include "cloud/account_store.h"
#include "google_users.h"
#include "meeting_page_harness.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Network : testing::Environment {
  void SetUp() override { isolated = hv::test::enterLoopbackCloudNetwork(); }
  bool isolated = false;
};
auto* const network = static_cast<Network*>(testing::AddGlobalTestEnvironment(new Network));

struct Rgb {
  double r, g, b;
};

// A camera file whose picture is two flat colours, split down the middle
// (side by side) or across it (one above the other).
fs::path writeTwoColourCamera(fs::path const& folder, Rgb first, Rgb second, bool sideBySide) {
  fs::create_directories(folder);
  int const width = 640, height = 360;
  auto yuv = [](Rgb c) {
    double const y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    double const u = 128 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b;
    double const v = 128 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b;
    auto byte = [](double x) { return static_cast<char>(std::lround(std::clamp(x, 0.0, 255.0))); };
    return std::array<char, 3>{byte(y), byte(u), byte(v)};
  };
  auto const a = yuv(first), b = yuv(second);
  auto inFirst = [&](int x, int y) { return sideBySide ? x < width / 2 : y < height / 2; };
  std::string frame;
  for (int plane = 0; plane < 3; ++plane) {
    int const step = plane == 0 ? 1 : 2;
    for (int y = 0; y < height; y += step)
      for (int x = 0; x < width; x += step) frame += inFirst(x, y) ? a[plane] : b[plane];
  }
  auto const path = folder / "camera.y4m";
  std::ofstream out(path, std::ios::binary);
  out << "YUV4MPEG2 W" << width << " H" << height << " F15:1 Ip A1:1 C420jpeg\n";
  for (int i = 0; i < 15; ++i) out << "FRAME\n" << frame;
  return path;
}

json pageOf(json const& state) { return state.value("page", json::object()); }

bool reddish(json const& c) { return c[0].get<double>() > c[2].get<double>() + 60; }
bool bluish(json const& c) { return c[2].get<double>() > c[0].get<double>() + 60; }
bool yellowish(json const& c) { return c[0].get<double>() > c[2].get<double>() + 60 && c[1].get<double>() > c[2].get<double>() + 60; }
bool cyanish(json const& c) { return c[2].get<double>() > c[0].get<double>() + 60 && c[1].get<double>() > c[0].get<double>() + 60; }

// Ali's camera: red beside blue. Ayşe's: yellow above cyan.
bool showsAli(json const& tile) { return tile.contains("left") && reddish(tile["left"]) && bluish(tile["right"]); }
bool showsAyse(json const& tile) { return tile.contains("top") && yellowish(tile["top"]) && cyanish(tile["bottom"]); }

// The saved account of a program whose per-user folder is `local`: saved
// here (this process reads its own folder only) and copied there with the
// key that protects it.
void saveAccountFor(fs::path const& local, hv::test::GoogleUser const& user) {
  std::lock_guard lock(hv::accountMutex);
  hv::accountRecord = user.record();
  hv::accountLoaded = true;
  hv::saveAccount();
  fs::path const saved = hv::accountPath().parent_path();
  fs::create_directories(local / "Halvio");
  for (char const* name : {"google-account.bin", "data-protection.key"})
    fs::copy_file(saved / name, local / "Halvio" / name, fs::copy_options::overwrite_existing);
}

class Program {
 public:
  Program(fs::path const& folder, hv::test::GoogleUser const& user, std::string const& display, fs::path const& camera)
      : child("/usr/bin/env", arguments(folder, user, display, camera)) {
    child.expect("started", 60s);
  }
  ~Program() {
    try {
      child.writeLine("quit");
      for (int i = 0; i < 300 && child.readLine(100ms); ++i) {
      }
    } catch (...) {
    }
    child.kill(SIGKILL);
    child.wait();
  }
  json command(std::string const& line) {
    child.writeLine(line);
    return json::parse("{" + child.expect("{", 120s));
  }
  json state() { return command("state"); }
  json page() { return state().value("page", json::object()); }
  // A control that is about to appear (a dialog opening, a popup being laid
  // out) is clicked once it is there, as a user waits for it; the probe
  // clicks nothing while it answers an error.
  void click(std::string const& target) {
    json reply = command("click " + target);
    for (int i = 0; i < 150 && !reply.value("ok", false); ++i) {
      std::this_thread::sleep_for(200ms);
      reply = command("click " + target);
    }
    ASSERT_TRUE(reply.value("ok", false)) << target << ": " << reply.dump();
  }
  // Looks again every 200 ms until done holds for the state; the last one.
  json waitFor(std::function<bool(json const&)> const& done, std::chrono::seconds limit = 90s) {
    auto const end = std::chrono::steady_clock::now() + limit;
    json last = state();
    while (!done(last) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(200ms);
      last = state();
    }
    return last;
  }
  static json tile(json const& page, std::string const& id) {
    for (auto const& t : page.value("tiles", json::array()))
      if (t.value("id", "") == id) return t;
    return json::object();
  }

 private:
  static std::vector<std::string> arguments(fs::path const& folder, hv::test::GoogleUser const& user,
                                            std::string const& display, fs::path const& camera) {
    fs::path const local = folder / "local", home = folder / "home", runtime = folder / "runtime";
    for (auto const& made : {local, home, runtime}) fs::create_directories(made);
    fs::permissions(runtime, fs::perms::owner_all);
    saveAccountFor(local, user);
    return {"LOCALAPPDATA=" + local.string(),
            "HOME=" + home.string(),
            "XDG_RUNTIME_DIR=" + runtime.string(),
            "DISPLAY=" + display,
            "QT_QPA_PLATFORM=xcb",
            "HALVIO_MEETING_TEST_CAMERA=" + camera.string(),
            hv::test::binaryPath("halvio-meeting-program-probe")};
  }
  hv::test::ChildProcess child;
};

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
  json const left = a->waitFor([](json const& s) { return !pageOf(s).value("joined", true) && !s.value("signOutBusy", true); });
  EXPECT_FALSE(pageOf(left)["joined"]) << left.dump();
  EXPECT_EQ(pageOf(left)["status"], "Toplantıdan ayrıldınız.");
  EXPECT_TRUE(pageOf(left)["callButton"]);
  EXPECT_EQ(pageOf(left)["callButtonText"], "Görüşme başlat");
  EXPECT_EQ(pageOf(left)["callState"], "● Hazır");
  EXPECT_FALSE(left["signOutBusy"]);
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
