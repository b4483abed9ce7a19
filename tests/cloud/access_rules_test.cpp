// The document access rules of halvio-cloud, through the real client: every
// refused call answers 403 PERMISSION_DENIED and changes nothing.
#include <gmock/gmock.h>

#include <functional>

#include "base/utilities.h"
#include "cloud/firebase_client.h"
#include "cloud/https_json.h"
#include "cloud_test.h"
#include "google_users.h"

using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// The whole text a refused call must throw. Each RefusedCall case matches it with StrEq, so a call
// that succeeds, or fails with another status or wording, fails the case.
const std::string denied = "Firebase / HTTPS: HTTP 403 \u00B7 PERMISSION_DENIED";

// A device document no other test of the run is likely to use: first + up to 2^24 - 1.
std::string randomDevicePath(int first) {
  // stoul parses the hex in base 16 and adds it to first. For example, first 200000000 and hex
  // "00000f" give "devices/200000015". The largest first used here, 600000000, plus 16777215 is
  // 616777215, still below INT_MAX. The firsts are 100000000 apart, so their ranges never overlap.
  return "devices/" + std::to_string(first + static_cast<int>(std::stoul(hv::randomHex(3), nullptr, 16)));
}

// A host with an open room, a viewer that made its signal document, and a
// stranger, each with its own anonymous account.
struct Scene {
  // The constructor signs each client in separately, so each has its own uid. The cases below
  // differ from the permitted calls only in which of these three uids makes the call or is named
  // in a field.
  hv::FirebaseClient host, viewer, stranger;
  std::string room = hv::randomHex(32);
  // The signal sits under the room's path. SignalWithoutRoom shows that creating one where no room
  // exists is refused.
  std::string signal = room + "/signal/connection";
  std::string device = randomDevicePath(200000000);

  // Order matters here. All three clients sign in before any write, and the room exists before the
  // viewer creates the signal beneath it. A failure in any step throws before the test body runs.
  Scene() {
    host.ensureSignedIn();
    viewer.ensureSignedIn();
    stranger.ensureSignedIn();
    // The room names the host as hostUid. RoomNamingAnotherHost and RoomHandedToAnotherHost differ
    // from this only in whose uid that field holds, or who writes it.
    host.createDocument(room, {{"hostUid", hv::stringValue(host.uid)}, {"expiresAt", hv::timestampValue(3600)}});
    viewer.createDocument(signal, signalFields(viewer.uid));
    host.createDocument(device, {{"ownerUid", hv::stringValue(host.uid)}, {"name", hv::stringValue("Halvio")}});
  }
  // This is static so a case can build a signal naming any caller. answer starts empty; only the
  // host may fill it, through writeAnswer.
  static nlohmann::json signalFields(const std::string& caller) {
    return {{"callerUid", hv::stringValue(caller)},
            {"offer", hv::stringValue("offer")},
            {"answer", hv::stringValue("")},
            {"expiresAt", hv::timestampValue(90)}};
  }
  // All three documents are read as the host, and whole JSON values are compared. A single changed
  // field after a refused call therefore fails the case.
  nlohmann::json snapshot() {
    return {{"room", host.getDocument(room)}, {"signal", host.getDocument(signal)}, {"device", host.getDocument(device)}};
  }
};

// name labels the generated test through the last argument of INSTANTIATE_TEST_SUITE_P. call runs
// against a fresh Scene.
struct RefusedCase {
  const char* name;
  std::function<void(Scene&)> call;
};

// gtest uses this to print the parameter in failure messages, showing the case's name instead of
// the raw bytes of the std::function.
void PrintTo(const RefusedCase& value, std::ostream* out) { *out << value.name; }

class RefusedCall : public CloudTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCall, AnswersPermissionDeniedAndChangesNothing) {
  // Each case builds its own Scene with new random paths, so no case sees documents another case
  // touched.
  Scene scene;
  const auto before = scene.snapshot();
  EXPECT_THAT([&] { GetParam().call(scene); }, ThrowsMessage<std::runtime_error>(StrEq(denied)));
  EXPECT_EQ(scene.snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RefusedCall,
    testing::Values(
        RefusedCase{"RoomNamingAnotherHost",
                    [](Scene& s) {
                      // A brand-new room, created by the stranger, that names the host rather than
                      // the stranger as hostUid.
                      s.stranger.createDocument(hv::randomHex(32), {{"hostUid", hv::stringValue(s.host.uid)}});
                    }},
        RefusedCase{"RoomDeletedByAStranger", [](Scene& s) { s.stranger.deleteDocument(s.room); }},
        RefusedCase{"RoomDeletedByTheViewer", [](Scene& s) { s.viewer.deleteDocument(s.room); }},
        RefusedCase{"RoomHandedToAnotherHost",
                    [](Scene& s) { s.host.document("PATCH", s.room, {{"hostUid", hv::stringValue(s.viewer.uid)}}); }},
        RefusedCase{"SignalNamingSomeoneElse",
                    [](Scene& s) {
                      // The room itself is valid and belongs to the host. Only the signal is
                      // wrong: the stranger writes it while callerUid names the viewer.
                      const auto room = hv::randomHex(32);
                      s.host.createDocument(room, {{"hostUid", hv::stringValue(s.host.uid)}});
                      s.stranger.createDocument(room + "/signal/connection", Scene::signalFields(s.viewer.uid));
                    }},
        RefusedCase{"SignalWithoutRoom",
                    [](Scene& s) {
                      // No room document exists at this random path.
                      s.viewer.createDocument(hv::randomHex(32) + "/signal/connection",
                                              Scene::signalFields(s.viewer.uid));
                    }},
        RefusedCase{"AnswerWrittenByTheViewer", [](Scene& s) { s.viewer.writeAnswer(s.signal, "forged"); }},
        RefusedCase{"AnswerWrittenByAStranger", [](Scene& s) { s.stranger.writeAnswer(s.signal, "forged"); }},
        RefusedCase{"HostChangingTheOffer",
                    [](Scene& s) {
                      // The update mask limits the PATCH to offer. The host may write answer (see
                      // the permitted test), but not the viewer's offer.
                      s.host.document("PATCH", s.signal + "?updateMask.fieldPaths=offer",
                                      {{"offer", hv::stringValue("forged")}});
                    }},
        RefusedCase{"SignalReadByAStranger", [](Scene& s) { s.stranger.getDocument(s.signal); }},
        RefusedCase{"SignalDeletedByAStranger", [](Scene& s) { s.stranger.deleteDocument(s.signal); }},
        RefusedCase{"DeviceCreatedForAnotherOwner",
                    [](Scene& s) {
                      s.stranger.createDocument(randomDevicePath(300000000),
                                                {{"ownerUid", hv::stringValue(s.host.uid)}});
                    }},
        RefusedCase{"DeviceWithoutOwner",
                    [](Scene& s) {
                      s.stranger.createDocument(randomDevicePath(300000000),
                                                {{"name", hv::stringValue("x")}});
                    }},
        RefusedCase{"DeviceMaskedUpdateByAStranger",
                    [](Scene& s) {
                      // Even a mask that touches only name is refused to anyone but the owner.
                      s.stranger.document("PATCH", s.device + "?updateMask.fieldPaths=name",
                                          {{"name", hv::stringValue("forged")}});
                    }},
        RefusedCase{"DeviceOwnerRemovedByItsOwner",
                    [](Scene& s) {
                      // A masked ownerUid with an empty body removes the field; that is refused
                      // even to the owner.
                      s.host.document("PATCH", s.device + "?updateMask.fieldPaths=ownerUid", nlohmann::json::object());
                    }},
        RefusedCase{"DeviceDeletedByAStranger", [](Scene& s) { s.stranger.deleteDocument(s.device); }},
        RefusedCase{"UnknownCollection", [](Scene& s) { s.host.getDocument(s.room + "/other/doc"); }},
        RefusedCase{"CallWithoutBearer",
                    [](Scene& s) { hv::httpsJson("GET", hv::documentUrl(s.device), std::nullopt, {}); }}),
    [](const auto& info) { return info.param.name; });

// The stranger may read the device and the room, and the viewer may read its own signal. A deleted
// document reads back as null JSON, not as an error.
TEST_F(CloudTest, PermittedCallsOfTheRendezvousSucceed) {
  Scene scene;
  EXPECT_EQ(scene.stranger.getDocument(scene.device)["name"]["stringValue"], "Halvio");
  EXPECT_EQ(scene.stranger.getDocument(scene.room)["hostUid"]["stringValue"], scene.host.uid);
  EXPECT_EQ(scene.viewer.getDocument(scene.signal)["callerUid"]["stringValue"], scene.viewer.uid);
  scene.host.writeAnswer(scene.signal, "answer");
  scene.host.deleteDocument(scene.signal);
  scene.host.deleteDocument(scene.room);
  EXPECT_TRUE(scene.viewer.getDocument(scene.room).is_null());
  scene.host.deleteDocument(scene.device);
  EXPECT_TRUE(scene.stranger.getDocument(scene.device).is_null());
}

TEST_F(CloudTest, ViewerMayRemoveItsOwnSignal) {
  Scene scene;
  scene.viewer.deleteDocument(scene.signal);
  EXPECT_TRUE(scene.host.getDocument(scene.signal).is_null());
}

TEST_F(CloudTest, ForgedOrStaleBearerIsUnauthenticated) {
  Scene scene;
  auto token = scene.host.idToken;
  // The middle character always changes: an 'A' becomes 'B', and anything else becomes 'A'. The
  // forged token is sent as the bearer and answers 401, not 403.
  token[token.size() / 2] = token[token.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_THAT([&] { hv::httpsJson("GET", hv::documentUrl(scene.device), std::nullopt, token); },
              ThrowsMessage<std::runtime_error>(StrEq("Firebase / HTTPS: HTTP 401 \u00B7 UNAUTHENTICATED")));
}

// A device's connection code holds its PIN: the computer itself and signed-in
// people read it, an anonymous account (which anybody can make) reads the
// entry without it.
TEST_F(CloudTest, ADevicesCodeIsReadOnlyByItsComputerAndSignedInPeople) {
  Scene scene;
  // A PATCH without a mask replaces the whole document, so ownerUid is written again alongside the
  // new fields.
  scene.host.document("PATCH", scene.device,
                      {{"ownerUid", hv::stringValue(scene.host.uid)},
                       {"name", hv::stringValue("Masa")},
                       {"invitation", hv::stringValue("kod-ve-pin")}});
  const auto seen = scene.stranger.getDocument(scene.device);
  EXPECT_EQ(seen["name"]["stringValue"], "Masa");
  EXPECT_EQ(seen["ownerUid"]["stringValue"], scene.host.uid);
  // The stranger still gets the invitation field, but as an empty string.
  EXPECT_EQ(seen["invitation"]["stringValue"], "");
  EXPECT_EQ(scene.host.getDocument(scene.device)["invitation"]["stringValue"], "kod-ve-pin");
  const auto person = hv::test::newGoogleUser(cloud(), "Okur Kişi");
  hv::FirebaseClient signedIn;
  // A client with a signed-in person's token set by hand, and an expiry one full token lifetime
  // past now.
  signedIn.deviceBound = true;
  signedIn.idToken = person.token;
  signedIn.expiry = hv::monotonicNow() + hv::idTokenLifetimeNs;
  EXPECT_EQ(signedIn.getDocument(scene.device)["invitation"]["stringValue"], "kod-ve-pin");
}

// A document's size and an account's number of documents are limited; a
// refused write answers why and stores nothing.
TEST_F(CloudTest, DocumentSizeAndCountPerAccountAreLimited) {
  hv::FirebaseClient writer;
  writer.ensureSignedIn();
  const std::string big = randomDevicePath(400000000);
  EXPECT_THAT([&] {
    // A 70000-character name is over the size limit, so the server answers 400.
    writer.createDocument(big, {{"ownerUid", hv::stringValue(writer.uid)}, {"name", hv::stringValue(std::string(70000, 'x'))}});
  }, ThrowsMessage<std::runtime_error>(testing::HasSubstr("HTTP 400")));
  EXPECT_TRUE(writer.getDocument(big).is_null());
  // Grown past the limit by a masked update: refused as well.
  writer.createDocument(big, {{"ownerUid", hv::stringValue(writer.uid)}, {"name", hv::stringValue(std::string(40000, 'x'))}});
  EXPECT_THAT([&] {
    // The 40000-character name fits on its own. Adding 40000 more characters through a masked
    // update pushes the document over the limit, so it is refused.
    writer.document("PATCH", big + "?updateMask.fieldPaths=invitation", {{"invitation", hv::stringValue(std::string(40000, 'y'))}});
  }, ThrowsMessage<std::runtime_error>(testing::HasSubstr("HTTP 400")));
  EXPECT_FALSE(writer.getDocument(big).contains("invitation"));

  std::vector<std::string> made = {big};
  std::string refused;
  // The loop stops at the first refusal or after 60 tries. made starts with big, so 50 counts that
  // document too: 49 more succeed and the next is refused with 429.
  for (int i = 0; i < 60 && refused.empty(); ++i) {
    const std::string path = randomDevicePath(500000000);
    try {
      writer.createDocument(path, {{"ownerUid", hv::stringValue(writer.uid)}});
      made.push_back(path);
    } catch (const std::runtime_error& error) {
      refused = error.what();
      EXPECT_TRUE(writer.getDocument(path).is_null());
    }
  }
  EXPECT_EQ(made.size(), 50u);
  EXPECT_THAT(refused, testing::HasSubstr("HTTP 429"));
  // Another account is not held to this one's count, and a deletion makes room.
  hv::FirebaseClient other;
  other.ensureSignedIn();
  EXPECT_NO_THROW(other.createDocument(randomDevicePath(600000000), {{"ownerUid", hv::stringValue(other.uid)}}));
  // Deleting one document frees room, so the same path can be created again.
  writer.deleteDocument(made.back());
  EXPECT_NO_THROW(writer.createDocument(made.back(), {{"ownerUid", hv::stringValue(writer.uid)}}));
}

}  // namespace
