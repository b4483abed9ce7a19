#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/protect_keys.h"

namespace hv::platform::protect_keys {
namespace {

std::optional<std::filesystem::path> keyFilePath() {
  const auto base = localAppDataFolder();
  if (!base) return std::nullopt;
  return *base / "Halvio" / "data-protection.key";
}

// Reads the key file: ENOENT when there is none, another errno when it cannot
// be used. A key file that others could read is narrowed to the user again.
int readKeyFile(const std::filesystem::path& path, SecretBytes& key) {
  File file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.isOpen()) return errno;
  struct stat info {};
  if (::fstat(file.descriptor(), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return EPERM;
  if ((info.st_mode & 077) != 0 && ::fchmod(file.descriptor(), 0600) != 0) return errno;
  if (info.st_size != static_cast<off_t>(keySize)) return EINVAL;
  SecretBytes bytes(keySize);
  std::error_code error;
  if (file.read(bytes.data(), keySize, error) != keySize) return error ? error.value() : EINVAL;
  key = std::move(bytes);
  return 0;
}

}  // namespace

Found fileKey(const KeyId& wanted, StoredKey& out, int& code) {
  const auto path = keyFilePath();
  if (!path) {
    code = ENOENT;
    return Found::unavailable;
  }
  SecretBytes key;
  const int error = readKeyFile(*path, key);
  // Without its key file the blob can never be opened again; any other
  // failure may pass (permissions, a full disk, an unmounted home).
  if (error == ENOENT) return Found::missing;
  if (error != 0) {
    code = error;
    return Found::unavailable;
  }
  const auto id = keyIdOf(key);
  if (id != wanted) return Found::missing;
  out.key = std::move(key);
  out.id = id;
  return Found::yes;
}

bool fileCurrentKey(StoredKey& out, int& code) {
  const auto path = keyFilePath();
  if (!path) {
    code = ENOENT;
    return false;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    SecretBytes key;
    int error = readKeyFile(*path, key);
    if (error == 0) {
      out.id = keyIdOf(key);
      out.key = std::move(key);
      return true;
    }
    if (error != ENOENT) {
      code = error;
      return false;
    }
    std::error_code folderError;
    std::filesystem::create_directories(path->parent_path(), folderError);
    if (folderError) {
      code = folderError.value();
      return false;
    }
    SecretBytes fresh(keySize);
    if (!randomBytes(fresh.data(), fresh.size())) {
      code = EIO;
      return false;
    }
    // Another process may create the key at the same moment: exactly one file
    // wins and both then use it.
    const auto created = createFileAtomically(*path, fresh.span());
    if (created && created.value() != EEXIST) {
      code = created.value();
      return false;
    }
  }
  code = EAGAIN;
  return false;
}

}  // namespace hv::platform::protect_keys
