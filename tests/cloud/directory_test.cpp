// The device directory and connecting by device identifier end to end: a
// cloud-mode host in a process of its own (halvio-test-directory-host),
// halvio-cloud, and viewers connecting through this process's core. Every
// address the host publishes is 127.0.0.1 (HALVIO_LOCAL_ADDRESS, and the back
// end's public address answer on loopback).
#include <gmock/gmock.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "base/utilities.h"
#include "cloud/device_directory.h"
#include "cloud/device_identity.h"
#include "cloud/firebase_client.h"
#include "cloud_test.h"
#include "e2e/viewer_events.h"
#include "google_users.h"
#include "halvio_core.h"
#include "session/connection_code.h"
#include "session/viewer.h"
#include "session/wire.h"
#include "directory_host.h"
#include "support/child_process.h"
#include "support/loopback.h"

using hv::test::GoogleUser;
using hv::test::HostProcess;
using hv::test::signInAs;
using testing::HasSubstr;
using namespace std::chrono_literals;

namespace {

constexpr char kBlocked[] = "Hesabınız yönetici tarafından engellendi.";
constexpr char kTicketRefused[] = "Oturum bileti geçersiz veya süresi dolmuş.";
constexpr char kNotBound[] = "Bu cihaz bu hesaba kayıtlı değil.";
constexpr char kRefused[] = "Uzak kullanıcı bağlantıyı reddetti.";

class DirectoryTest : public CloudTest {
 protected:
  static void SetUpTestSuite() {
    // Before any thread starts; the host programs inherit it.
    ::setenv("HALVIO_LOCAL_ADDRESS", "127.0.0.1", 1);
    CloudTest::SetUpTestSuite();
    hostUser_ = new GoogleUser(hv::test::newGoogleUser(cloud(), "Hakan Ev"));
    viewerUser_ = new GoogleUser(hv::test::newGoogleUser(cloud(), "Vera Göz"));
    otherUser_ = new GoogleUser(hv::test::newGoogleUser(cloud(), "Oğuz Başka"));
  }
  void SetUp() override {
    CloudTest::SetUp();
    signInAs(viewerUser_);
  }
  static const GoogleUser& hostUser() { return *hostUser_; }
  static const GoogleUser& viewerUser() { return *viewerUser_; }
  static const GoogleUser& otherUser() { return *otherUser_; }

  // The directory's view of a device, read as another computer reads it.
  static nlohmann::json status(const std::string& id) {
    hv::FirebaseClient client;
    client.signInDevice();
    return hv::deviceStatus(client, id);
  }
  // A document client signed in as the person's Google account.
  static hv::FirebaseClient personsReader(const GoogleUser& user) {
    hv::FirebaseClient client;
    client.deviceBound = true;
    client.idToken = user.token;
    client.expiry = hv::monotonicNow() + hv::idTokenLifetimeNs;
    return client;
  }
  static long long liveTickets() {
    signInAs(viewerUser_);
    return hv::callAccount({{"action", "testLiveTickets"}}).at("count").get<long long>();
  }
  static void setBlocked(const GoogleUser& user, bool blocked) { hv::test::setBlocked(cloud(), user, blocked); }
  // hv_connect of this process's core; the error event's text when it fails.
  struct Connected {
    void* handle = nullptr;
    std::string error;
  };
  static Connected connect(const std::string& target, hv::test::ViewerEvents& events) {
    Connected result;
    result.handle = hv_connect(hv::test::utf16(target).c_str(), hv::test::ViewerEvents::callback, &events);
    if (!result.handle) {
      const auto error = events.next("error", 1s);
      result.error = error ? error->value("Text", "") : "no error event";
    }
    return result;
  }

  static inline GoogleUser* hostUser_ = nullptr;
  static inline GoogleUser* viewerUser_ = nullptr;
  static inline GoogleUser* otherUser_ = nullptr;
};

TEST_F(DirectoryTest, SharingPublishesTheDeviceAndStopOrExpiryTakesItOffline) {
  HostProcess host(1);
  host.signIn(&hostUser());
  host.share();
  const auto shared = host.info();
  const std::string id = shared.value("DeviceId", "");
  ASSERT_EQ(hv::normalizeDeviceId(id), id);

  // Read as a signed-in person reads it: anonymous readers get no code.
  hv::FirebaseClient reader = personsReader(viewerUser());
  const auto fields = reader.getDocument("devices/" + id);
  ASSERT_TRUE(fields.is_object());
  EXPECT_EQ(fields["name"]["stringValue"], hv::platform::computerName());
  EXPECT_EQ(fields["online"]["booleanValue"], true);
  EXPECT_TRUE(hv::isFuture(fields["expiresAt"]["timestampValue"].get<std::string>()));
  const auto code = hv::parseCode(fields["invitation"]["stringValue"].get<std::string>());
  EXPECT_EQ(code["Host"], "127.0.0.1");
  EXPECT_EQ(code["LocalHost"], "127.0.0.1");
  EXPECT_EQ(code["Pin"], shared["Invitation"]["Pin"]);
  EXPECT_EQ(code["Fingerprint"], shared["Invitation"]["Fingerprint"]);

  // A new PIN reaches the directory in the next pass, not after the 15 s renewal.
  const auto renewed = host.command({{"Kind", "renew"}})["Invitation"]["Pin"];
  EXPECT_TRUE(host.waitFor([&] {
    return hv::parseCode(reader.getDocument("devices/" + id)["invitation"]["stringValue"].get<std::string>())["Pin"] ==
           renewed;
  }));

  // A failed publication clears DirectoryReady and is tried again.
  cloud().addFault({{"prefix", "/v1/projects/" + cloud().config()["project"].get<std::string>() +
                                   "/databases/(default)/documents/projects/Halvio/devices/" + id},
                    {"method", "PATCH"},
                    {"status", 503},
                    {"count", 2},
                    {"body", "{}"}});
  host.command({{"Kind", "renew"}});
  EXPECT_TRUE(host.waitFor([&] { return host.info()["DirectoryReady"] == false; }));
  EXPECT_TRUE(host.waitFor([&] { return host.info()["DirectoryReady"] == true; }));

  const auto devices = host.command({{"Kind", "devices"}, {"Ids", {id, "123-456-780", 5}}});
  ASSERT_EQ(devices["Devices"].size(), 3u) << devices.dump();
  EXPECT_EQ(devices["Devices"][0],
            (nlohmann::json{{"Id", id}, {"Online", true}, {"Name", hv::platform::computerName()},
                            {"Owner", fields["ownerUid"]["stringValue"]}}));
  EXPECT_EQ(devices["Devices"][1], (nlohmann::json{{"Id", "123456780"}, {"Online", false}}));
  EXPECT_EQ(devices["Devices"][2], (nlohmann::json{{"Id", 5}, {"Online", false}, {"Unknown", true}}));
  // An object gives its values, a single value itself, null nothing; "Ids" is required.
  EXPECT_EQ(host.command({{"Kind", "devices"}, {"Ids", {{"a", id}}}})["Devices"][0]["Online"], true);
  EXPECT_EQ(host.command({{"Kind", "devices"}, {"Ids", id}})["Devices"].size(), 1u);
  EXPECT_EQ(host.command({{"Kind", "devices"}, {"Ids", nullptr}}), (nlohmann::json{{"Devices", nlohmann::json::array()}}));
  EXPECT_THAT(host.command({{"Kind", "devices"}}).value("Error", ""), HasSubstr("Ids"));

  // "stop" publishes offline at once.
  EXPECT_FALSE(host.command({{"Kind", "stop"}}).contains("Error"));
  EXPECT_EQ(status(id)["Online"], false);
  EXPECT_EQ(status(id)["Invitation"], "");

  // A killed host stays online until its expiry has passed.
  host.share();
  EXPECT_EQ(status(id)["Online"], true);
  host.kill();
  EXPECT_EQ(status(id)["Online"], true);
  hv::advanceWallClock(46);
  const auto expired = status(id);
  hv::advanceWallClock(-46);
  EXPECT_EQ(expired["Online"], false);
  EXPECT_EQ(expired["Invitation"], "");
}

TEST_F(DirectoryTest, WithoutGoogleSignInTheDeviceIsClaimedButNotPublished) {
  HostProcess host(1);
  const auto started = host.command({{"Kind", "start"}, {"Port", hv::test::freeLoopbackPort()}});
  ASSERT_FALSE(started.contains("Error")) << started.dump();
  std::string text;
  while (!text.starts_with("Cihaz")) text = nlohmann::json::parse(host.readUntil("EVENT ", 30s)).value("Text", "");
  EXPECT_EQ(text, "Cihaz kimliği eşleştirmesi hazır değil · GOOGLE_LOGIN_REQUIRED");
  const std::string id = host.deviceId();
  EXPECT_EQ(host.info()["DirectoryReady"], false);
  const auto claimed = status(id);
  EXPECT_EQ(claimed["Online"], false);
  EXPECT_EQ(claimed["Name"], "Halvio");
}

TEST_F(DirectoryTest, AReaderCountsAComputerOnlineOnlyBeforeItsExpiry) {
  hv::FirebaseClient writer;
  writer.ensureSignedIn();
  const auto invitation = hv::base64Encode(std::string(R"({"Fingerprint":")") + std::string(64, 'A') +
                                           R"(","Host":"127.0.0.1","Pin":"12345678","Port":1,"Version":2})");
  const auto entry = [&](nlohmann::json online, nlohmann::json expiry, nlohmann::json name) {
    nlohmann::json fields = {{"ownerUid", hv::stringValue(writer.uid)},
                             {"invitation", hv::stringValue(invitation)},
                             {"online", std::move(online)},
                             {"expiresAt", std::move(expiry)},
                             {"name", std::move(name)}};
    const std::string id = hv::newDeviceId();
    writer.createDocument("devices/" + id, fields);
    return id;
  };
  const nlohmann::json on = {{"booleanValue", true}};
  const nlohmann::json off = {{"booleanValue", false}};
  hv::FirebaseClient reader;
  reader.signInDevice();

  const std::string live = entry(on, hv::timestampValue(45), hv::stringValue("Masa"));
  // Another computer's anonymous account sees the entry without its code (the
  // PIN); a signed-in person sees it whole.
  EXPECT_EQ(hv::deviceStatus(reader, live),
            (nlohmann::json{{"Id", live}, {"Online", true}, {"Name", "Masa"}, {"Owner", writer.uid},
                            {"Invitation", ""}}));
  auto person = personsReader(viewerUser());
  EXPECT_EQ(hv::deviceStatus(person, live),
            (nlohmann::json{{"Id", live}, {"Online", true}, {"Name", "Masa"}, {"Owner", writer.uid},
                            {"Invitation", invitation}}));
  const auto code = hv::resolveDevice(live);
  EXPECT_EQ(code["Pin"], "12345678");
  EXPECT_EQ(code["DeviceId"], live);
  EXPECT_EQ(code["DeviceOwner"], writer.uid);

  const std::string expired = entry(on, hv::timestampValue(-1), hv::stringValue("Masa"));
  EXPECT_EQ(hv::deviceStatus(reader, expired)["Online"], false);
  EXPECT_EQ(hv::deviceStatus(reader, expired)["Invitation"], "");
  EXPECT_THAT([&] { hv::resolveDevice(expired); },
              testing::ThrowsMessage<std::runtime_error>(testing::StrEq("Bilgisayar çevrimdışı veya paylaşımı kapalı.")));
  EXPECT_EQ(hv::deviceStatus(reader, entry(off, hv::timestampValue(45), hv::stringValue("Masa")))["Online"], false);

  // A name without its typed member reads as the identifier.
  const std::string unnamed = entry(on, hv::timestampValue(45), {{"nullValue", nullptr}});
  EXPECT_EQ(hv::deviceStatus(reader, unnamed)["Name"], unnamed);

  const std::string missing = hv::newDeviceId();
  EXPECT_EQ(hv::deviceStatus(reader, missing), (nlohmann::json{{"Id", missing}, {"Online", false}}));
  EXPECT_THAT([&] { hv::deviceStatus(reader, "12345"); },
              testing::ThrowsMessage<std::runtime_error>(testing::StrEq("9 haneli cihaz kimliği girin.")));
}

TEST_F(DirectoryTest, TheSelfTestsDirectoryRunPublishesTheLoopbackHost) {
  HostProcess host(1);
  const auto notReady = nlohmann::json{{"Error", "Tanılama paylaşımı hazır değil."}};
  // Sharing off, then cloud mode: refused.
  EXPECT_EQ(host.command({{"Kind", "diagnostic-directory"}}), notReady);
  host.signIn(&hostUser());
  host.share();
  EXPECT_EQ(host.command({{"Kind", "diagnostic-directory"}}), notReady);
  host.command({{"Kind", "stop"}});

  // Outside cloud mode no Google account is needed: nothing is registered.
  host.signIn(nullptr);
  ASSERT_EQ(host.command({{"Kind", "diagnostic-start"}})["Running"], true);
  const auto started = host.command({{"Kind", "diagnostic-directory"}});
  ASSERT_FALSE(started.contains("Error")) << started.dump();
  EXPECT_EQ(host.command({{"Kind", "diagnostic-directory"}}), notReady);
  ASSERT_TRUE(host.waitFor([&] { return host.info().value("DirectoryReady", false); }));
  const std::string id = host.deviceId();
  const auto online = status(id);
  EXPECT_EQ(online["Online"], true);
  EXPECT_EQ(online["Invitation"], "");
  const auto code = hv::resolveDevice(id);
  EXPECT_EQ(code["Host"], "127.0.0.1");
  EXPECT_EQ(code["Port"], host.info()["Invitation"]["Port"]);
  host.command({{"Kind", "stop"}});
  EXPECT_EQ(status(id)["Online"], false);
}

TEST_F(DirectoryTest, AViewerConnectsByIdentifierWithATicketThatNamesIt) {
  HostProcess host(1 | 2 | 4);
  host.signIn(&hostUser());
  host.share();
  const std::string id = host.deviceId();
  const std::string owner = status(id)["Owner"];

  hv::test::ViewerEvents events;
  const std::string grouped = id.substr(0, 3) + " " + id.substr(3, 3) + "-" + id.substr(6);
  const auto connected = connect(nlohmann::json{{"DeviceId", grouped}, {"ExpectedOwner", owner}}.dump(), events);
  ASSERT_NE(connected.handle, nullptr) << connected.error;
  EXPECT_EQ(host.readUntil("APPROVAL "), "Vera Göz · " + viewerUser().email);
  const auto welcome = events.next("welcome", 1s);
  ASSERT_TRUE(welcome);
  EXPECT_EQ((*welcome)["DeviceId"], id);
  EXPECT_EQ((*welcome)["DeviceOwner"], owner);
  EXPECT_TRUE(events.next("frame", 30s)) << "no picture after the commit";
  // Committed: the ticket is used up.
  EXPECT_EQ(liveTickets(), 0);
  hv_close(connected.handle);

  // A remembered computer whose owner changed is not connected to.
  hv::test::ViewerEvents changed;
  EXPECT_EQ(connect(nlohmann::json{{"DeviceId", id}, {"ExpectedOwner", "someone-else"}}.dump(), changed).error,
            "Kayıtlı bilgisayarın cihaz kimliği değişmiş; bağlantı durduruldu.");
  EXPECT_EQ(liveTickets(), 0);
}

// A viewer by identifier whose ticket the account service is slow to give
// is still asked for and welcomed: the ticket is reserved before the
// connection opens, so the host's short wait for a handshake and hello does
// not run meanwhile.
TEST_F(DirectoryTest, AViewerWhoseTicketComesSlowlyIsStillWelcomed) {
  HostProcess host(1);
  host.admissionLimit(1000ms);
  host.signIn(&hostUser());
  host.share();
  const std::string id = host.deviceId();
  // The account service's next answers (the reservation among them) take
  // longer than the host's limit.
  cloud().addFault({{"prefix", "/functions/halvioAccount"}, {"count", 3}, {"delayMs", 2500}});
  hv::test::ViewerEvents events;
  const auto connected = connect(id, events);
  ASSERT_NE(connected.handle, nullptr) << connected.error;
  EXPECT_EQ(host.readUntil("APPROVAL "), "Vera Göz · " + viewerUser().email);
  EXPECT_TRUE(events.next("frame", 30s)) << "no picture after the commit";
  hv_close(connected.handle);
}

TEST_F(DirectoryTest, NoPictureFlowsBeforeTheCommitAndATicketAdmitsOnce) {
  HostProcess host(1);
  host.signIn(&hostUser());
  host.share();
  const std::string id = host.deviceId();
  const std::string ticket =
      hv::callAccount({{"action", "reserve"}, {"deviceId", id}}).at("ticket").get<std::string>();

  // The viewer's side by hand, to see every packet the host sends.
  std::mutex lock;
  std::vector<std::string> kinds;
  const auto open = [&](const nlohmann::json& code) {
    auto wire = hv::connectToHost(code, [](const std::string&) {});
    wire->onPacket = [&](const nlohmann::json& packet) {
      std::lock_guard guard(lock);
      kinds.push_back(packet.value("Kind", ""));
    };
    wire->start();
    return wire;
  };
  const auto frames = [&] {
    std::lock_guard guard(lock);
    return std::count(kinds.begin(), kinds.end(), "frame-start") + std::count(kinds.begin(), kinds.end(), "frame");
  };
  auto code = hv::resolveDevice(id);
  auto wire = open(code);
  const auto welcome = wire->request({{"Kind", "hello"}, {"Text", code["Pin"]}, {"X", 1}, {"Y", 1}, {"Ticket", ticket}});
  EXPECT_EQ(welcome["Kind"], "welcome");
  // Admitted but not ready: nothing but refusals until "session-ready".
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(frames(), 0);
  EXPECT_THAT([&] { wire->request({{"Kind", "ping"}}); },
              testing::ThrowsMessage<std::runtime_error>(testing::StrEq("Oturum henüz hazır değil.")));
  EXPECT_EQ(liveTickets(), 1);
  // A commit the account service fails is answered with its text; the
  // session stays open and still shows nothing.
  cloud().addFault({{"prefix", "/functions/halvioAccount"}, {"status", 503}, {"body", "{}"}});
  EXPECT_THAT([&] { wire->request({{"Kind", "session-ready"}}); },
              testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr("503")));
  EXPECT_EQ(frames(), 0);
  EXPECT_EQ(liveTickets(), 1);
  wire->request({{"Kind", "session-ready"}});
  EXPECT_EQ(liveTickets(), 0);
  EXPECT_TRUE(host.waitFor([&] { return frames() > 0; }));
  // A second "session-ready" commits nothing more and is answered.
  EXPECT_NO_THROW(wire->request({{"Kind", "session-ready"}}));
  wire->close();
  wire->joinReader();

  // The same ticket again, with the host's new code: refused.
  ASSERT_TRUE(host.waitFor([&] { return hv::resolveDevice(id)["Pin"] != code["Pin"]; }));
  code = hv::resolveDevice(id);
  auto again = open(code);
  EXPECT_THAT([&] { again->request({{"Kind", "hello"}, {"Text", code["Pin"]}, {"Ticket", ticket}}); },
              testing::ThrowsMessage<std::runtime_error>(testing::StrEq(kTicketRefused)));
  again->close();
  again->joinReader();
}

TEST_F(DirectoryTest, FailedConnectsGiveTheirTextAndLeaveNoTicket) {
  HostProcess host(1);
  host.signIn(&hostUser());
  host.share();
  const std::string id = host.deviceId();

  // The reservation itself fails.
  cloud().addFault({{"prefix", "/functions/halvioAccount"}, {"status", 503}, {"body", "{\"error\":{\"message\":\"UNAVAILABLE\"}}"}});
  hv::test::ViewerEvents failed;
  EXPECT_THAT(connect(id, failed).error, HasSubstr("503"));
  EXPECT_EQ(liveTickets(), 0);

  // Not signed in.
  signInAs(nullptr);
  hv::test::ViewerEvents anonymous;
  EXPECT_EQ(connect(id, anonymous).error, "GOOGLE_LOGIN_REQUIRED");
  signInAs(&viewerUser());

  // A blocked viewer cannot reserve.
  setBlocked(viewerUser(), true);
  hv::test::ViewerEvents blocked;
  EXPECT_EQ(connect(id, blocked).error, kBlocked);
  setBlocked(viewerUser(), false);
  EXPECT_EQ(liveTickets(), 0);

  // The host signed in with another account than the device's: no
  // authorisation, no approval question, the ticket given back.
  host.signIn(&otherUser());
  hv::test::ViewerEvents unbound;
  EXPECT_EQ(connect(id, unbound).error, kNotBound);
  EXPECT_EQ(liveTickets(), 0);
  EXPECT_TRUE(host.seen("APPROVAL ").empty());

  // The host's user refuses: the approval named the viewer, the ticket is given back.
  HostProcess refusing(0);
  refusing.signIn(&hostUser());
  refusing.share();
  hv::test::ViewerEvents refused;
  EXPECT_EQ(connect(refusing.deviceId(), refused).error, kRefused);
  EXPECT_EQ(refusing.readUntil("APPROVAL "), "Vera Göz · " + viewerUser().email);
  EXPECT_EQ(liveTickets(), 0);
}

TEST_F(DirectoryTest, AnIdentifierOwnedByAnotherComputerIsReplaced) {
  for (const bool raceLost : {false, true}) {
    SCOPED_TRACE(raceLost ? "the claim race lost" : "owned before");
    HostProcess host(1);
    host.signIn(&hostUser());
    const std::string taken = host.deviceId();
    hv::FirebaseClient owner;
    owner.ensureSignedIn();
    owner.createDocument("devices/" + taken, {{"ownerUid", hv::stringValue(owner.uid)},
                                              {"name", hv::stringValue("Başka")},
                                              {"invitation", hv::stringValue("")},
                                              {"online", {{"booleanValue", false}}},
                                              {"expiresAt", hv::timestampValue(45)}});
    if (raceLost) {
      // The host's first read finds no entry; its create then meets the other's.
      cloud().addFault({{"prefix", "/v1/projects/" + cloud().config()["project"].get<std::string>() +
                                       "/databases/(default)/documents/projects/Halvio/devices/" + taken},
                        {"method", "GET"},
                        {"status", 404},
                        {"body", "{\"error\":{\"message\":\"NOT_FOUND\"}}"}});
    }
    host.share();
    const std::string id = host.deviceId();
    EXPECT_NE(id, taken);
    EXPECT_EQ(hv::normalizeDeviceId(id), id);
    EXPECT_EQ(status(id)["Online"], true);
    EXPECT_EQ(status(taken)["Owner"], owner.uid);
    EXPECT_EQ(status(taken)["Name"], "Başka");
    // The new identifier is kept: a restart of sharing keeps it.
    host.command({{"Kind", "stop"}});
    host.share();
    EXPECT_EQ(host.deviceId(), id);
  }
}

}  // namespace
