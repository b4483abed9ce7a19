#include "clipboard/clipboard_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/failure_texts.h"
#include "base/utilities.h"
#include "platform/clipboard.h"

namespace hv {

namespace fs = std::filesystem;

std::vector<std::string> readClipboardFiles() {
  auto paths = platform::readClipboardFiles(kClipboardFileLimit).value_or(std::vector<std::string>{});
  // Names travel as UTF-8 text; a path that is not UTF-8 cannot be named to the other side.
  std::erase_if(paths, [](const std::string& path) {
    try {
      toWide(path);
      return false;
    } catch (const std::exception&) {
      writeLog("Panodaki bir dosya adı UTF-8 değil; atlandı.");
      return true;
    }
  });
  return paths;
}

void writeClipboardFiles(const std::vector<std::string>& paths) {
  switch (platform::writeClipboardFiles(paths)) {
    case platform::ClipboardWrite::written:
      return;
    case platform::ClipboardWrite::busy:
      throw std::runtime_error("Pano meşgul.");
    case platform::ClipboardWrite::unreachable:
      break;
  }
  throw std::runtime_error("Pano yazılamadı.");
}

// A folder made here is never deleted: a paste or a drop that another
// program started may read its files long after the transfer that filled
// it, and nothing tells when that program is done.
std::string newClipboardFolder() {
  std::error_code error;
  const fs::path temporary = fs::temp_directory_path(error);
  if (error) throw std::runtime_error("Geçici klasör bulunamadı: " + systemFailureText(error, "Geçici klasör"));
  const fs::path folder = temporary / ("Halvio-" + randomHex(16));
  // Made here and now, readable by this user alone: a folder someone else
  // prepared under the name is refused, not used.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    const std::error_code refused(errno, std::generic_category());
    throw std::runtime_error("Geçici klasör oluşturulamadı: " + systemFailureText(refused, "Geçici klasör"));
  }
  return folder.string();
}

}  // namespace hv
