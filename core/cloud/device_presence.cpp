// The sharing host's presence thread: claims the device identifier in the
// directory, registers the device with the signed-in account, and keeps the
// directory entry current (name, connection code, online with a short
// expiry) while sharing is on; a stop marks it offline at once.
#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/utilities.h"
#include "cloud/account_store.h"
#include "cloud/device_directory.h"
#include "cloud/device_identity.h"
#include "cloud/firebase_client.h"
#include "cloud/https_json.h"
#include "platform/platform.h"
#include "session/host.h"

namespace hv {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kClaimAttempts = 20;
// An unchanged code is published again after this long, well inside the expiry.
constexpr auto kRepublishAfter = 15s;

nlohmann::json boolValue(bool value) { return {{"booleanValue", value}}; }

std::string ownerOf(const nlohmann::json& fields) {
  const auto field = fields.find("ownerUid");
  if (field == fields.end() || !field->is_object()) return {};
  const auto value = field->find("stringValue");
  return value != field->end() && value->is_string() ? value->get<std::string>() : std::string();
}

// Makes the stored identifier one that this computer's account owns in the
// directory, replacing identifiers that other computers own.
std::string claimIdentifier(FirebaseClient& client, std::string identifier) {
  for (int attempt = 0;;) {
    const std::string path = "devices/" + identifier;
    const auto fields = client.getDocument(path);
    if (fields.is_null()) {
      try {
        client.createDocument(path, {{"ownerUid", stringValue(client.uid)},
                                     {"name", stringValue("Halvio")},
                                     {"invitation", stringValue("")},
                                     {"online", boolValue(false)},
                                     {"expiresAt", timestampValue(presenceExpirySeconds)}});
        return identifier;
      } catch (const HttpsError&) {
        // Another client created it between the read and the create: read it
        // again, which tells whose it is now. (A network failure fails that
        // read as well and ends the thread there.)
        if (++attempt >= kClaimAttempts) throw std::runtime_error("Cihaz kimliği ayrılamadı.");
        continue;
      }
    }
    if (ownerOf(fields) == client.uid) return identifier;
    {
      std::lock_guard lock(deviceIdentityMutex);
      auto stored = loadDeviceIdentity();
      identifier = newDeviceId();
      stored["Id"] = identifier;
      saveDeviceIdentity(stored);
    }
    if (++attempt >= kClaimAttempts) throw std::runtime_error("Cihaz kimliği ayrılamadı.");
  }
}

}  // namespace

void Host::publishPresence() {
  FirebaseClient client;
  std::string identifier;
  try {
    const bool renewed = client.signInDevice();
    identifier = claimIdentifier(client, ensureDeviceId());
    {
      std::lock_guard guard(mutex);
      deviceId = identifier;
    }
    if (renewed)
      sendStatus("Bulut hizmeti bu bilgisayarın kayıtlı cihaz kimliğini tanımadı; yeni cihaz kimliği oluşturuldu: " +
                 identifier);
    if (cloudMode)
      callAccount({{"action", "registerDevice"}, {"deviceId", identifier}, {"deviceProof", client.idToken}});
    if (onChanged) onChanged();
    const std::string name = platform::computerName();
    std::string lastText;
    auto lastPublication = Clock::now() - 30s;
    while (running.load()) {
      std::string address;
      {
        std::lock_guard guard(mutex);
        address = hostAddress;
      }
      if (address.empty()) address = localAddress();
      const std::string text = invitation(address).dump();
      if (text != lastText || Clock::now() - lastPublication > kRepublishAfter) {
        try {
          client.document("PATCH", "devices/" + identifier,
                          {{"ownerUid", stringValue(client.uid)},
                           {"name", stringValue(name)},
                           {"invitation", stringValue(base64Encode(text))},
                           {"online", boolValue(true)},
                           {"expiresAt", timestampValue(presenceExpirySeconds)}});
          lastText = text;
          lastPublication = Clock::now();
          directoryReady.store(true);
          if (onChanged) onChanged();
        } catch (const std::exception& failure) {
          directoryReady.store(false);
          writeLog(failure.what());
        }
      }
      std::unique_lock wait(presenceLock);
      presenceWake.wait_for(wait, 1s, [this] { return !running.load(); });
    }
  } catch (const std::exception& failure) {
    directoryReady.store(false);
    if (running.load()) sendStatus(std::string("Cihaz kimliği eşleştirmesi hazır değil · ") + failure.what());
    return;
  }
  // Readers then see the computer offline at once instead of after the expiry.
  try {
    client.document("PATCH", "devices/" + identifier + "?updateMask.fieldPaths=online&updateMask.fieldPaths=expiresAt",
                    {{"online", boolValue(false)}, {"expiresAt", timestampValue(1)}});
  } catch (const std::exception&) {
    // The expiry takes it offline a little later.
  }
  directoryReady.store(false);
}

}  // namespace hv
