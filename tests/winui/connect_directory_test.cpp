// Connecting by device identifier end to end, from the main window: the real
// core library loaded as the program loads it, halvio-cloud, and a sharing
// host of another account in a process of its own. The remembered computer's
// card follows the directory: online, unknown under another owner, offline.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "cloud/account_store.h"
#include "cloud/device_directory.h"
#include "cloud/device_identity.h"
#include "cloud/firebase_client.h"
#include "cloud/google_users.h"
#include "common.h"
#include "main_window_fixture.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/loopback.h"
#include "support/xvfb_server.h"
#include "ui/ui_test_support.h"
#include "viewer/viewer.h"

namespace {

using hv::test::GoogleUser;
using mwtest::MainWindowTest;
using nlohmann::json;
using namespace std::chrono_literals;

// Before main, so before any thread: the per-user folder of this process,
// the back end and its client configuration (which the child inherits).
std::filesystem::path const userFolder = [] {
  ::setenv("HALVIO_LOCAL_ADDRESS", "127.0.0.1", 1);
  // A screen for this process's own sharing (the window itself stays on
  // Qt's offscreen platform); test discovery starts none.
  std::ifstream commandLine("/proc/self/cmdline");
  std::string const arguments((std::istreambuf_iterator<char>(commandLine)), std::istreambuf_iterator<char>());
  if (arguments.find("--gtest_list_tests") == std::string::npos) {
    static hv::test::XvfbServer screen(640, 480, 24);
    ::setenv("DISPLAY", screen.display().c_str(), 1);
  }
  auto folder = hv::test::isolateUserFolders();
  hv::test::CloudServer::shared();
  return folder;
}();

// The sharing computer: halvio-test-directory-host with its own account.
class SharingComputer {
 public:
  SharingComputer()
      : process_("halvio-test-directory-host", std::vector<std::string>{std::to_string(1 | 2 | 4)}) {
    process_.expect("READY");
  }
  ~SharingComputer() {
    process_.writeLine("quit");
    if (!process_.readLine(20s)) process_.kill(SIGKILL);
    process_.kill(SIGKILL);
    process_.wait();
  }
  void signIn(GoogleUser const& user) {
    process_.writeLine("signin " + user.record().dump());
    readUntil("SIGNED");
  }
  json command(json const& request) {
    process_.writeLine("command " + request.dump());
    return json::parse(readUntil("REPLY "));
  }
  void share() {
    auto const started = command({{"Kind", "start"}, {"Port", hv::test::freeLoopbackPort()}});
    ASSERT_FALSE(started.contains("Error")) << started.dump();
    ASSERT_EQ(command({{"Kind", "public"}}), (json{{"Address", "127.0.0.1"}}));
    for (int i = 0; i < 300 && !command({{"Kind", "info"}}).value("DirectoryReady", false); ++i)
      std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(command({{"Kind", "info"}}).value("DirectoryReady", false));
  }
  std::string deviceId() { return command({{"Kind", "info"}}).value("DeviceId", ""); }

 private:
  std::string readUntil(std::string const& prefix) {
    for (;;) {
      auto const line = process_.readLine(60s);
      if (!line) throw std::runtime_error("halvio-test-directory-host said no " + prefix);
      if (line->starts_with(prefix)) return line->substr(prefix.size());
    }
  }
  hv::test::ChildProcess process_;
};

class ConnectDirectoryTest : public MainWindowTest {
 protected:
  static void SetUpTestSuite() {
    auto& cloud = hv::test::CloudServer::shared();
    hostUser_ = new GoogleUser(hv::test::newGoogleUser(cloud, "Hakan Ev"));
    viewerUser_ = new GoogleUser(hv::test::newGoogleUser(cloud, "Vera Göz"));
    {
      // The account the program's core library finds in its per-user folder.
      std::lock_guard lock(hv::accountMutex);
      hv::accountRecord = viewerUser_->record();
      hv::accountLoaded = true;
      hv::saveAccount();
    }
    useRealCore(userFolder);
  }
  static json directoryEntry(std::string const& id) {
    hv::FirebaseClient client;
    client.signInDevice();
    return hv::deviceStatus(client, id);
  }
  static inline GoogleUser* hostUser_ = nullptr;
  static inline GoogleUser* viewerUser_ = nullptr;
};

TEST_F(ConnectDirectoryTest, TheComputerReachedByIdentifierIsRememberedAndFollowsTheDirectory) {
  SharingComputer computer;
  computer.signIn(*hostUser_);
  computer.share();
  std::string const id = computer.deviceId();
  json const entry = directoryEntry(id);
  ASSERT_EQ(entry.value("Online", false), true) << entry.dump();

  open();
  // The window's own account refresh finds the saved account.
  ASSERT_TRUE(pumpUntil([&] { return main->parts().account.signedIn; }));
  main->parts().connection.Target.Text(nativeui::fromUtf8(id.substr(0, 3) + " " + id.substr(3, 3) + "-" + id.substr(6)));
  main->connectingNow();
  ASSERT_TRUE(pumpUntil([&] { return main->parts().connection.Connect.IsEnabled(); }, std::chrono::seconds(120)));
  ASSERT_EQ(main->parts().connection.viewers.size(), 1u);
  ASSERT_TRUE(main->parts().connection.viewers[0]->connection) << "log: " << nativeui::toUtf8(logLines().at(0));
  EXPECT_EQ(main->parts().connection.ConnectionState.Text(), u"●  Uzak masaüstü açıldı");

  ASSERT_EQ(main->parts().recent.historyItems.size(), 1u);
  EXPECT_EQ(main->parts().recent.historyItems[0]["Id"], id);
  EXPECT_EQ(main->parts().recent.historyItems[0]["Owner"], entry["Owner"]);
  EXPECT_EQ(main->parts().recent.historyItems[0]["Name"], entry["Name"]);
  EXPECT_EQ(readFile(historyFile())[0]["Owner"], entry["Owner"]);
  EXPECT_EQ(cards().at(0), std::make_pair(nativeui::fromUtf8(entry["Name"].get<std::string>()),
                                          nativeui::fromUtf8(id + " · Çevrimiçi · Paylaşım açık")));
  EXPECT_EQ(dot(0), nativeui::argb(0xFF48DEA0));

  // Remembered under another owner than the directory's: never online.
  auto const remembered = main->parts().recent.historyItems;
  main->parts().recent.historyItems[0]["Owner"] = "someone-else";
  main->refreshHistory();
  ASSERT_TRUE(pumpUntil([&] { return !main->parts().recent.historyRefreshing; }));
  EXPECT_EQ(cards().at(0).second, nativeui::fromUtf8(id + " · Durum alınamadı"));
  EXPECT_TRUE(main->parts().recent.onlinePulses.empty());
  EXPECT_EQ(dot(0), nativeui::argb(0xFF6C778D));

  // The sharing stops: the window's own five-second refresh shows it.
  main->parts().recent.historyItems = remembered;
  main->renderHistory();
  computer.command({{"Kind", "stop"}});
  ASSERT_TRUE(pumpUntil([&] { return cards().at(0).second == nativeui::fromUtf8(id + " · Çevrimdışı"); },
                        std::chrono::seconds(120)));
}

// A program moved from another back end keeps a device identity this one has
// never seen. Sharing from the window sets it aside, says so, and the
// computer is reachable by its new identifier.
TEST_F(ConnectDirectoryTest, SharingWithAnIdentityOfAnotherBackEndRegistersANewOne) {
  std::string const stale = hv::newDeviceId();
  hv::saveDeviceIdentity({{"Id", stale}, {"Refresh", "from-another-back-end"}, {"Uid", "elsewhere"}});
  open();
  ASSERT_TRUE(pumpUntil([&] { return main->parts().account.signedIn; }));
  auto& card = main->parts().sharingCard;
  ASSERT_EQ(card.Code.Text(), nativeui::fromUtf8(stale));
  card.Address.Text(u"127.0.0.1");
  card.Port.Text(nativeui::fromUtf8(std::to_string(hv::test::freeLoopbackPort())));
  main->toggle(false);
  ASSERT_TRUE(pumpUntil([&] { return !card.toggleBusy; }));
  ASSERT_TRUE(card.sharing) << nativeui::toUtf8(card.State.Text()) << " · log: " << nativeui::toUtf8(logLines().at(0))
                            << " · dialog: "
                            << (mwtest::openDialog(main->window) ? nativeui::toUtf8(mwtest::dialogText(mwtest::openDialog(main->window)))
                                                                 : std::string("none"));

  ASSERT_TRUE(pumpUntil([&] { return card.NetworkInfo.Text().starts_with(u"Kimlikle bağlantı hazır."); },
                        std::chrono::seconds(120)))
      << nativeui::toUtf8(card.NetworkInfo.Text()) << " · log: " << nativeui::toUtf8(logLines().at(0));
  std::string const id = nativeui::toUtf8(card.Code.Text());
  EXPECT_NE(id, stale);
  EXPECT_EQ(hv::normalizeDeviceId(id), id);
  auto const lines = logLines();
  std::u16string const told =
      u"Bulut hizmeti bu bilgisayarın kayıtlı cihaz kimliğini tanımadı; yeni cihaz kimliği oluşturuldu: " +
      nativeui::fromUtf8(id);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](auto const& line) { return line.ends_with(told); }));

  // What a viewer asks of the directory before it connects.
  json const entry = directoryEntry(id);
  EXPECT_EQ(entry.value("Online", false), true) << entry.dump();
  EXPECT_EQ(hv::resolveDevice(id).value("DeviceId", ""), id);
  main->toggle(false);
  ASSERT_TRUE(pumpUntil([&] { return !card.toggleBusy && !card.sharing; }));
}

}  // namespace
