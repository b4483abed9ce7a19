#include "cloud/account_store.h"

#include <stdexcept>
#include <system_error>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/protect.h"

namespace hv {

nlohmann::json accountRecord = nlohmann::json::object();
bool accountLoaded = false;
std::int64_t accountExpiry = 0;
std::mutex accountMutex;

namespace {

constexpr char description[] = "Halvio Google account";
constexpr std::size_t accountFileLimit = 65'536;

}  // namespace

std::filesystem::path accountPath() {
  const auto base = platform::localAppDataFolder();
  if (!base) throw std::runtime_error("Hesap klasörü bulunamadı.");
  return *base / "Halvio" / "google-account.bin";
}

void loadAccount() {
  if (accountLoaded) return;
  const auto path = accountPath();
  std::error_code error;
  const auto blob = platform::readWholeFile(path, error);
  if (!blob) {
    if (error == std::errc::no_such_file_or_directory) {
      accountLoaded = true;
      return;
    }
    // An I/O error says nothing about the account: the next call reads again.
    throw std::runtime_error("Hesap kaydı okunamadı.");
  }
  if (blob->size() > accountFileLimit) {
    accountLoaded = true;
    throw std::runtime_error("Hesap kaydı geçersiz.");
  }
  auto opened = platform::unprotectData(*blob, description);
  // A key store that cannot be reached now may be back for the next call.
  if (opened.status == platform::UnprotectStatus::unavailable) throw std::runtime_error("Hesap kaydı okunamadı.");
  // From here on the outcome is final for this run: another user's blob or a
  // damaged one will not open later either.
  accountLoaded = true;
  if (opened.status == platform::UnprotectStatus::damaged) throw std::runtime_error("Hesap kaydı okunamadı.");
  nlohmann::json record;
  try {
    record = nlohmann::json::parse(opened.plain.view());
  } catch (...) {
    opened.plain.wipe();
    throw;
  }
  opened.plain.wipe();
  if (!record.is_object()) throw std::runtime_error("Hesap kaydı geçersiz.");
  accountRecord = std::move(record);
}

void saveAccount() {
  std::string plain = accountRecord.dump();
  std::vector<std::uint8_t> blob;
  try {
    blob = platform::protectData(plain, description);
  } catch (const std::exception&) {
    platform::wipeText(plain);
    throw std::runtime_error("Hesap kaydı korunamadı.");
  }
  platform::wipeText(plain);
  const auto path = accountPath();
  std::error_code folderError;
  std::filesystem::create_directories(path.parent_path(), folderError);
  if (folderError) throw std::runtime_error("Hesap kaydı yazılamadı.");
  if (platform::replaceFileAtomically(path, blob)) throw std::runtime_error("Hesap kaydı kaydedilemedi.");
}

void forgetAccount() {
  accountRecord = nlohmann::json::object();
  accountLoaded = true;
  accountExpiry = 0;
  const auto path = accountPath();
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error && error != std::errc::no_such_file_or_directory) throw std::runtime_error("Hesap kaydı silinemedi.");
}

}  // namespace hv
