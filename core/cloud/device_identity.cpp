#include "cloud/device_identity.h"

#include <unistd.h>

#include <cstdint>
#include <stdexcept>

#include "base/utilities.h"
#include "cloud/firebase_client.h"
#include "cloud/https_json.h"
#include "platform/files.h"
#include "platform/protect.h"

namespace hv {

std::mutex deviceIdentityMutex;

namespace {

constexpr char description[] = "Halvio device identity";

// Moves the identity file to "<name><suffix><pid>-<ticks>", never over an
// earlier one: that would lose it.
bool moveAside(const std::filesystem::path& path, const char* suffix) {
  auto aside = path;
  aside += suffix + std::to_string(::getpid()) + "-" + std::to_string(platform::tickCount());
  return !platform::moveWithoutReplacing(path, aside);
}

// Moves an unreadable identity file to "<name>.unreadable-<pid>-<ticks>" and returns {}.
nlohmann::json backupDeviceIdentity(const std::filesystem::path& path) {
  if (!moveAside(path, ".unreadable-"))
    throw std::runtime_error("Okunamayan cihaz kimliği yedeklenemedi. Dosya izinlerini kontrol edin.");
  writeLog("Okunamayan cihaz kimliği silinmeden yedeklendi; yeni cihaz kimliği hazırlanıyor.");
  return nlohmann::json::object();
}

}  // namespace

std::string normalizeDeviceId(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c == '\t' || c == ' ' || c == '-') continue;
    if (c < '0' || c > '9') return {};
    digits.push_back(c);
  }
  return digits.size() == 9 ? digits : std::string();
}

std::string newDeviceId() {
  const std::string hex = randomHex(8);
  const std::uint64_t number = std::stoull(hex, nullptr, 16);
  return std::to_string(number % 900'000'000u + 100'000'000u);
}

std::filesystem::path deviceIdentityPath() {
  const auto base = platform::localAppDataFolder();
  if (!base) throw std::runtime_error("Cihaz kayıt klasörü bulunamadı.");
  return *base / "Halvio" / "device-identity.bin";
}

nlohmann::json loadDeviceIdentity() {
  const auto path = deviceIdentityPath();
  std::error_code error;
  const auto blob = platform::readWholeFile(path, error);
  if (!blob) {
    if (error == std::errc::no_such_file_or_directory) return nlohmann::json::object();
    throw std::runtime_error("Cihaz kimliği çözülemedi. Sistem hata kodu: " + std::to_string(error.value()));
  }
  auto opened = platform::unprotectData(*blob, description);
  switch (opened.status) {
    case platform::UnprotectStatus::damaged:
      return backupDeviceIdentity(path);
    case platform::UnprotectStatus::unavailable:
      throw std::runtime_error("Cihaz kimliği çözülemedi. Sistem hata kodu: " + std::to_string(opened.code));
    case platform::UnprotectStatus::ok:
      break;
  }
  nlohmann::json identity;
  try {
    identity = nlohmann::json::parse(opened.plain.view());
  } catch (const nlohmann::json::exception&) {  // a syntax error or a number too large
    identity = nullptr;
  }
  opened.plain.wipe();
  if (!identity.is_object()) return backupDeviceIdentity(path);
  return identity;
}

void saveDeviceIdentity(const nlohmann::json& identity) {
  std::string plain = identity.dump();
  std::vector<std::uint8_t> blob;
  try {
    blob = platform::protectData(plain, description);
  } catch (const std::exception&) {
    platform::wipeText(plain);
    throw std::runtime_error("Cihaz kimliği korunamadı.");
  }
  platform::wipeText(plain);
  const auto path = deviceIdentityPath();
  std::error_code folderError;
  std::filesystem::create_directories(path.parent_path(), folderError);
  if (folderError || platform::replaceFileAtomically(path, blob))
    throw std::runtime_error("Cihaz kimliği kaydedilemedi.");
}

std::string ensureDeviceId() {
  std::lock_guard lock(deviceIdentityMutex);
  auto identity = loadDeviceIdentity();
  std::string id;
  if (const auto found = identity.find("Id"); found != identity.end() && found->is_string())
    id = normalizeDeviceId(found->get<std::string>());
  if (id.empty()) {
    id = newDeviceId();
    identity["Id"] = id;
    saveDeviceIdentity(identity);
  }
  return id;
}

bool FirebaseClient::signInDevice() {
  // Held through the request, so two sign-ins never write different tokens.
  std::lock_guard lock(deviceIdentityMutex);
  auto identity = loadDeviceIdentity();
  refreshToken = identity.value("Refresh", std::string());
  uid = identity.value("Uid", std::string());
  if (!identity.contains("Id")) identity["Id"] = newDeviceId();
  // A new account is asked for only once the identity that will keep it is
  // on disk: an account made for a file that then cannot be written is kept
  // by nobody, and every retry would make another, each counted against the
  // sign-ups of this computer's address.
  if (refreshToken.empty()) saveDeviceIdentity(identity);
  bool renewed = false;
  try {
    ensureSignedIn();
  } catch (const HttpsError& error) {
    // The service does not know the stored account (one of another back end,
    // or deleted here): refreshing it would be refused for ever, and the
    // directory could never be written. Like an unreadable identity, it is
    // kept aside and replaced by a new one. An outage replaces nothing, nor
    // does an account the service disabled: that one stays shut out.
    if (refreshToken.empty() || !refreshTokenUnknown(error)) throw;
    if (!moveAside(deviceIdentityPath(), ".refused-"))
      throw std::runtime_error("Tanınmayan cihaz kimliği yedeklenemedi. Dosya izinlerini kontrol edin.");
    writeLog("Bulut hizmeti kayıtlı cihaz kimliğini tanımadı; eski kimlik yedeklendi, yeni cihaz kimliği oluşturuldu.");
    identity = {{"Id", newDeviceId()}};
    saveDeviceIdentity(identity);
    refreshToken.clear();
    uid.clear();
    expiry = 0;
    ensureSignedIn();
    renewed = true;
  }
  deviceBound = true;
  identity["Refresh"] = refreshToken;
  identity["Uid"] = uid;
  saveDeviceIdentity(identity);
  return renewed;
}

}  // namespace hv
