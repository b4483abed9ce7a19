#include "cloud/device_directory.h"

#include <stdexcept>

#include "base/utilities.h"
#include "cloud/account_store.h"
#include "cloud/device_identity.h"
#include "cloud/firebase_client.h"
#include "cloud/https_json.h"
#include "session/connection_code.h"

namespace hv {
namespace {

// The typed member of a field; a field without it reads as the default, a
// missing field is the JSON library's error.
std::string textOf(const nlohmann::json& fields, const char* name, const std::string& fallback) {
  const auto& field = fields.at(name);
  const auto value = field.find("stringValue");
  return value != field.end() && value->is_string() ? value->get<std::string>() : fallback;
}

}  // namespace

nlohmann::json deviceStatus(FirebaseClient& client, const std::string& identifier) {
  const std::string id = normalizeDeviceId(identifier);
  if (id.empty()) throw std::runtime_error("9 haneli cihaz kimliği girin.");
  return deviceStatusOf(id, client.getDocument("devices/" + id));
}

nlohmann::json deviceStatusOf(const std::string& id, const nlohmann::json& fields) {
  if (fields.is_null()) return {{"Id", id}, {"Online", false}};
  bool online = false;
  if (const auto& flag = fields.at("online"); flag.contains("booleanValue") && flag["booleanValue"].is_boolean())
    online = flag["booleanValue"].get<bool>();
  if (online) {
    const auto& expiry = fields.at("expiresAt");
    const auto value = expiry.find("timestampValue");
    online = value != expiry.end() && value->is_string() && isFuture(value->get<std::string>());
  }
  return {{"Id", id},
          {"Online", online},
          {"Name", textOf(fields, "name", id)},
          {"Owner", textOf(fields, "ownerUid", "")},
          {"Invitation", online ? textOf(fields, "invitation", "") : std::string()}};
}

nlohmann::json resolveDevice(const std::string& identifier) {
  // The directory gives a computer's connection code (its PIN included) only
  // to a signed-in person's account, never to an anonymous one that anybody
  // can make: the read is made with the user's own account.
  FirebaseClient client;
  client.deviceBound = true;  // not this process's to delete
  client.idToken = accountBearer();
  client.expiry = monotonicNow() + std::int64_t(60) * 1'000'000'000;
  nlohmann::json status;
  try {
    status = deviceStatus(client, identifier);
  } catch (const HttpsError& refused) {
    // The account itself is refused (blocked): its words, as the account
    // service's own refusal would give them.
    if (refused.status() == 403 && refused.serviceMessage() == "Hesabınız yönetici tarafından engellendi.")
      throw std::runtime_error(refused.serviceMessage());
    throw;
  }
  return deviceConnection(status);
}

nlohmann::json deviceConnection(const nlohmann::json& status) {
  if (!status.value("Online", false)) throw std::runtime_error("Bilgisayar çevrimdışı veya paylaşımı kapalı.");
  auto code = parseCode(status.at("Invitation").get<std::string>());
  code["DeviceId"] = status.at("Id");
  code["DeviceOwner"] = status.at("Owner");
  return code;
}

}  // namespace hv
