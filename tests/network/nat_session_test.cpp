// Computers behind two NATs sharing one back end: halvio-cloud and coturn
// (STUN only) in a "public" namespace, a cloud-mode host in one home and a
// viewer in the other, each home behind its own MASQUERADE router
// (NatLab). No direct TCP path exists between the homes; a session by
// device identifier has to open over the WebRTC data channel with
// candidates found through STUN. Skipped where namespaces cannot be made.
#include <gmock/gmock.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <thread>

#include "../cloud/google_users.h"
#include "network/nat_deployment.h"
#include "network/nat_lab.h"
#include "network/nat_peer.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/loopback.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using hv::test::GoogleUser;
using hv::test::NatLab;
using hv::test::NatPeer;
using nlohmann::json;
using testing::Contains;
using testing::AnyOf;
using namespace std::chrono_literals;

// Each of these texts must match, byte for byte, what the peers report. The first is expected when
// the back end cannot be reached or its certificate is refused. The other two are both accepted
// when STUN goes unanswered.
constexpr char kHttpsFailed[] = "HTTPS bağlantısı başarısız / zaman aşımı.";
constexpr char kOpenFailed[] = "WebRTC bağlantısı kurulamadı. Bu ağda TURN veya VPN gerekebilir.";
constexpr char kGatheringFailed[] = "ICE adayları toplanamadı.";

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The fixed seed makes every call write the same content, eight bytes at a time in native byte
// order. A tail of size % 8 bytes stays zero; 64 MiB divides evenly, so none is left.
void writeRandomFile(const fs::path& path, std::size_t size) {
  std::string bytes(size, '\0');
  std::mt19937_64 random(40);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t value = random();
    std::memcpy(&bytes[i], &value, 8);
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

class NatSession : public testing::Test {
 protected:
  // A non-empty skip_ means namespaces cannot be made, and every test then skips. A setup
  // exception is kept in broken_ instead of escaping, so each test fails in SetUp with its text.
  // lab_ and base_ come from deployment_, and both users are created against base_.
  static void SetUpTestSuite() {
    skip_ = NatLab::unavailable();
    if (!skip_.empty()) return;
    try {
      hv::test::isolateUserFolders();
      folder_ = hv::test::makeTempFolder("halvio-nat");
      deployment_ = new hv::test::NatDeployment(folder_);
      lab_ = &deployment_->lab();
      base_ = deployment_->baseUrl();
      hostUser_ = new GoogleUser(hv::test::newGoogleUser(base_, data() / "ca.pem", "Hakan Ev"));
      viewerUser_ = new GoogleUser(hv::test::newGoogleUser(base_, data() / "ca.pem", "Vera Göz"));
    } catch (const std::exception& failure) {
      broken_ = failure.what();
    }
  }
  // deployment_ is null when setup was skipped, and deleting null does nothing. It is deleted
  // before the folder it was built on is removed.
  static void TearDownTestSuite() {
    delete deployment_;
    if (!folder_.empty()) fs::remove_all(folder_);
  }
  // Skipping is checked first, so a missing namespace facility is never reported as a broken
  // setup.
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(broken_.empty()) << broken_;
  }

  static std::unique_ptr<hv::test::ChildProcess> startIn(const std::string& space, const std::vector<std::string>& argv) {
    return hv::test::NatDeployment::startIn(space, argv);
  }

  // Both dereference deployment_, so they may only be called once SetUp has passed.
  static fs::path data() { return deployment_->data(); }
  static fs::path config() { return deployment_->config(); }

  // A host program in the namespace, signed in.
  static std::unique_ptr<NatPeer> hostIn(const std::string& space, const fs::path& share,
                                         std::vector<std::string> environment = {}) {
    // Runs the peer program as a host with grant bits "7" inside the namespace, then signs it in
    // as the host user.
    fs::create_directories(share);
    auto host = std::make_unique<NatPeer>(NatLab::inside(space, {hv::test::binaryPath("halvio-test-network-peer"),
                                                                 "host", "7", share.string()},
                                                         std::move(environment)));
    host->signIn(hostUser_->record());
    return host;
  }
  // The same, sharing (the directory entry follows).
  static std::unique_ptr<NatPeer> shareFrom(const std::string& space, const fs::path& share,
                                            std::vector<std::string> environment = {}) {
    // A start reply carrying "Error" becomes an exception with the whole reply, which the calling
    // test reports as a failure.
    auto host = hostIn(space, share, std::move(environment));
    const auto started =
        host->command({{"Kind", "start"}, {"Port", hv::test::freeLoopbackPort()}, {"Folder", share.string()}});
    if (started.contains("Error")) throw std::runtime_error(started.dump());
    return host;
  }
  static std::unique_ptr<NatPeer> viewerIn(const std::string& space, std::vector<std::string> environment = {}) {
    auto viewer = std::make_unique<NatPeer>(
        NatLab::inside(space, {hv::test::binaryPath("halvio-test-network-peer"), "viewer"}, std::move(environment)));
    viewer->signIn(viewerUser_->record());
    return viewer;
  }
  // The client configuration naming another back end, as an environment entry.
  static std::string configWith(const std::string& name, const std::string& host, const fs::path& caFile) {
    auto document = json::parse(readText(config()));
    for (auto& [service, value] : document["hosts"].items()) {
      const std::string text = value;
      const auto slash = text.find('/');
      value = host + (slash == std::string::npos ? "" : text.substr(slash));
    }
    // The CA path is made absolute so it does not depend on the child's working directory.
    document["caFile"] = fs::absolute(caFile).string();
    // Files are named after name; two calls with the same name overwrite each other.
    const auto file = folder_ / (name + ".json");
    std::ofstream(file) << document.dump();
    return "HALVIO_CLOUD_CONFIG=" + file.string();
  }

  // The client configuration with other STUN servers, as an environment entry.
  static std::string configWithStun(const std::string& name, const std::vector<std::string>& servers) {
    // Only the STUN list changes; the CA file is always the suite's ca.pem.
    auto document = json::parse(readText(config()));
    document["stunServers"] = servers;
    document["caFile"] = fs::absolute(data() / "ca.pem").string();
    const auto file = folder_ / (name + ".json");
    std::ofstream(file) << document.dump();
    return "HALVIO_CLOUD_CONFIG=" + file.string();
  }

  // Shared by all tests of the suite and set once in SetUpTestSuite. lab_ points into deployment_
  // and is valid only while it lives.
  static inline std::string skip_, broken_, base_;
  static inline fs::path folder_;
  static inline hv::test::NatDeployment* deployment_ = nullptr;
  static inline NatLab* lab_ = nullptr;
  static inline GoogleUser* hostUser_ = nullptr;
  static inline GoogleUser* viewerUser_ = nullptr;
};

TEST_F(NatSession, ASessionByIdentifierCrossesBothNatsOverTheDataChannel) {
  const auto share = folder_ / "share-session";
  auto host = shareFrom(lab_->home1(), share);
  // What the main window advertises: the home's NAT address, as the back end saw it.
  EXPECT_EQ(host->command({{"Kind", "public"}}), json({{"Address", NatLab::kHome1Public}}));
  // The defaults make a missing key count as not ready, so the wait ends only when the directory
  // entry and the WebRTC room both report readiness.
  ASSERT_TRUE(host->waitFor([&] {
    const auto info = host->command({{"Kind", "info"}});
    return info.value("DirectoryReady", false) && !info.value("RtcPreparing", true);
  })) << host->command({{"Kind", "info"}}).dump();
  const std::string id = host->command({{"Kind", "info"}}).value("DeviceId", "");

  auto viewer = viewerIn(lab_->home2());
  viewer->writeLine("connect " + id);
  // The CONNECTED line carries the connect time after the word, so only its first nine characters
  // are compared.
  ASSERT_EQ(viewer->readUntilAny({"CONNECTED", "FAILED"}, 180s).substr(0, 9), "CONNECTED")
      << testing::PrintToString(viewer->errors()) << " host: " << testing::PrintToString(host->events());
  // The direct paths were tried and refused by the NAT; the data channel carried it.
  const auto statuses = viewer->statuses();
  // The viewer tries TCP to the home's private address and to its NAT address, and both fail,
  // before WebRTC is tried.
  EXPECT_THAT(statuses, Contains("TCP bağlantısı: " + std::string(NatLab::kHome1Address)));
  EXPECT_THAT(statuses, Contains("TCP bağlantısı: " + std::string(NatLab::kHome1Public)));
  EXPECT_THAT(statuses, Contains("TCP bağlantısı kurulamadı. WebRTC deneniyor."));
  EXPECT_THAT(statuses, Contains("Firebase + WebRTC eşleştirme…"));
  EXPECT_EQ(host->readUntil("APPROVAL "), "Vera Göz · " + viewerUser_->email);

  // The picture, pixel for pixel.
  viewer->writeLine("frame");
  // The FRAME line ends with a time. Cutting at the last space leaves "FRAME <w>x<h> <hash>",
  // which must equal the host's picture line. A NOFRAME reply has no space, stays whole and fails
  // the comparison.
  const std::string frame = viewer->readUntilAny({"FRAME ", "NOFRAME"}, 90s);
  host->writeLine("picture");
  const std::string picture = host->readUntil("PICTURE ");
  EXPECT_EQ(frame.substr(0, frame.rfind(' ')), "FRAME " + picture);

  // Input reaches the host's desktop.
  EXPECT_EQ(viewer->command({{"Kind", "input"}, {"Text", "button"}, {"Number", 1}, {"Flag", true},
                             {"X", 32768}, {"Y", 32768}, {"Monitor", "SYN-1"}},
                            "request "),
            json::object());
  // The ping gets its reply before the host is asked for the input it has queued.
  EXPECT_FALSE(viewer->command({{"Kind", "ping"}}, "request ").contains("Error"));
  host->writeLine("input");
  const auto input = json::parse(host->readUntil("INPUT "));
  // Exactly one input event, a mouse event, is expected on the host.
  ASSERT_EQ(input.size(), 1u);
  EXPECT_EQ(input[0]["Type"], "mouse");

  // 64 MiB up, intact.
  const auto local = folder_ / "upload.bin";
  // 64u << 20 is 67,108,864 bytes.
  writeRandomFile(local, 64u << 20);
  EXPECT_EQ(viewer->command({{"Kind", "upload"}, {"Local", local.string()}, {"Remote", "big.bin"}}, "transfer ", 600s),
            json::object());
  // EXPECT_TRUE on the comparison avoids printing both 64 MiB strings if it fails.
  EXPECT_TRUE(readText(share / "big.bin") == readText(local)) << "the upload arrived changed";
  viewer->writeLine("close");
  viewer->readUntil("CLOSED");
}

TEST_F(NatSession, EachHomeAdvertisesItsOwnNatAddress) {
  auto first = hostIn(lab_->home1(), folder_ / "share-home1");
  auto second = hostIn(lab_->home2(), folder_ / "share-home2");
  EXPECT_EQ(first->command({{"Kind", "public"}}), json({{"Address", NatLab::kHome1Public}}));
  EXPECT_EQ(second->command({{"Kind", "public"}}), json({{"Address", NatLab::kHome2Public}}));
}

// Host and viewer both get the same configuration. The identifier does not matter, because the
// HTTPS failure is expected regardless.
TEST_F(NatSession, AnUnreachableBackEndGivesItsTextAtOnce) {
  // Nothing has this address; the public side says so.
  const auto environment = configWith("unreachable", "198.18.0.9:443", data() / "ca.pem");
  auto host = hostIn(lab_->home1(), folder_ / "share-unreachable", {environment});
  EXPECT_EQ(host->command({{"Kind", "public"}}), json({{"Error", kHttpsFailed}}));
  auto viewer = viewerIn(lab_->home2(), {environment});
  viewer->writeLine("connect 123456789");
  EXPECT_EQ(viewer->readUntilAny({"CONNECTED", "FAILED"}, 60s), "FAILED");
  EXPECT_THAT(viewer->errors(), Contains(kHttpsFailed));
}

TEST_F(NatSession, ACertificateForAnotherNameIsRefused) {
  // A second back end on the other service address serving the first one's
  // certificate, which does not name that address.
  const auto other = startIn(lab_->publicSide(),
                             {hv::test::binaryPath("halvio-cloud"), "--data", (folder_ / "other").string(), "--listen",
                              NatLab::kServiceB, "--cert", (data() / "server.pem").string(), "--key",
                              (data() / "server-key.pem").string()});
  // Only the ":port" of the reported address is kept and added to kServiceB. For example, "…:4431"
  // gives kServiceB + ":4431".
  const std::string base = other->expect("halvio-cloud listening on ");
  const auto environment =
      configWith("wrong-name", NatLab::kServiceB + base.substr(base.rfind(':')), data() / "ca.pem");
  auto host = hostIn(lab_->home2(), folder_ / "share-wrong-name", {environment});
  EXPECT_EQ(host->command({{"Kind", "public"}}), json({{"Error", kHttpsFailed}}));
  auto viewer = viewerIn(lab_->home2(), {environment});
  viewer->writeLine("connect 123456789");
  EXPECT_EQ(viewer->readUntilAny({"CONNECTED", "FAILED"}, 60s), "FAILED");
  EXPECT_THAT(viewer->errors(), Contains(kHttpsFailed));
}

TEST_F(NatSession, WithoutAnsweringStunTheConnectFailsWithItsText) {
  const auto share = folder_ / "share-silent";
  auto host = shareFrom(lab_->home1(), share);
  ASSERT_TRUE(host->waitFor([&] {
    const auto info = host->command({{"Kind", "info"}});
    return info.value("DirectoryReady", false) && !info.value("RtcPreparing", true);
  }));
  const std::string id = host->command({{"Kind", "info"}}).value("DeviceId", "");
  // STUN goes unanswered from here on: no server-reflexive candidates.
  const std::vector<std::string> rule = {"INPUT", "-p", "udp", "--dport", "19302", "-j", "DROP"};
  std::vector<std::string> add = {"iptables", "-I"}, remove = {"iptables", "-D"};
  add.insert(add.end(), rule.begin(), rule.end());
  remove.insert(remove.end(), rule.begin(), rule.end());
  lab_->run(lab_->publicSide(), add);
  // The destructor removes the rule even when an assertion ends the test early.
  struct Restore {
    std::function<void()> undo;
    ~Restore() { undo(); }
  } restore{[&] { lab_->run(lab_->publicSide(), remove); }};

  auto viewer = viewerIn(lab_->home2());
  viewer->writeLine("connect " + id);
  EXPECT_EQ(viewer->readUntilAny({"CONNECTED", "FAILED"}, 150s), "FAILED");
  // Either text is accepted, since the failure may come while gathering candidates or while
  // opening the connection.
  EXPECT_THAT(viewer->errors(), Contains(AnyOf(kOpenFailed, kGatheringFailed)));
  // The host goes on: the next viewer, with STUN back, gets in.
  restore.undo();
  restore.undo = [] {};
  auto next = viewerIn(lab_->home2());
  next->writeLine("connect " + id);
  EXPECT_EQ(next->readUntilAny({"CONNECTED", "FAILED"}, 180s).substr(0, 9), "CONNECTED")
      << testing::PrintToString(next->errors());
}

TEST_F(NatSession, AStoppedFirstStunServerIsPassedOverForOneThatAnswers) {
  // Nothing listens on the first server's port; coturn answers on the second.
  const std::string service = NatLab::kServiceA;
  // Port 19399 has no listener, so candidates must come from the second server. Host and viewer
  // both get this list.
  const auto environment = configWithStun("stopped-first", {"stun:" + service + ":19399", "stun:" + service + ":19302"});
  auto host = shareFrom(lab_->home1(), folder_ / "share-stopped-stun", {environment});
  ASSERT_TRUE(host->waitFor([&] {
    const auto info = host->command({{"Kind", "info"}});
    return info.value("DirectoryReady", false) && !info.value("RtcPreparing", true);
  }));
  const std::string id = host->command({{"Kind", "info"}}).value("DeviceId", "");
  auto viewer = viewerIn(lab_->home2(), {environment});
  viewer->writeLine("connect " + id);
  EXPECT_EQ(viewer->readUntilAny({"CONNECTED", "FAILED"}, 180s).substr(0, 9), "CONNECTED")
      << testing::PrintToString(viewer->errors()) << " host: " << testing::PrintToString(host->events());
  viewer->writeLine("close");
  viewer->readUntil("CLOSED");
}

}  // namespace
