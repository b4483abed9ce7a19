#include "clipboard/clipboard_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/utilities.h"
#include "platform/clipboard.h"

namespace hv {
namespace {

namespace fs = std::filesystem;

// The folders this process made for clipboard files, and the one whose files
// the clipboard offers now. A folder's files matter while they are offered
// or while the transfer that fills it runs; after that the folder would only
// pile up, one per transfer, so each new one clears the ones before.
std::mutex foldersLock;
std::vector<fs::path> madeFolders;
fs::path offeredFolder;

void noteOffered(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  const fs::path folder = fs::path(paths.front()).parent_path();
  for (const auto& path : paths)
    if (fs::path(path).parent_path() != folder) return;
  std::lock_guard guard(foldersLock);
  if (std::find(madeFolders.begin(), madeFolders.end(), folder) != madeFolders.end()) offeredFolder = folder;
}

void clearEarlierFolders() {
  std::lock_guard guard(foldersLock);
  std::erase_if(madeFolders, [](const fs::path& folder) {
    if (folder == offeredFolder) return false;
    std::error_code error;
    fs::remove_all(folder, error);  // links inside are removed, never followed
    return true;
  });
}

}  // namespace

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
      noteOffered(paths);
      return;
    case platform::ClipboardWrite::busy:
      throw std::runtime_error("Pano meşgul.");
    case platform::ClipboardWrite::unreachable:
      break;
  }
  throw std::runtime_error("Pano yazılamadı.");
}

std::string newClipboardFolder() {
  clearEarlierFolders();
  std::error_code error;
  const fs::path temporary = fs::temp_directory_path(error);
  if (error) throw std::runtime_error("Geçici klasör bulunamadı: " + error.message());
  const fs::path folder = temporary / ("Halvio-" + randomHex(16));
  // Made here and now, readable by this user alone: a folder someone else
  // prepared under the name is refused, not used.
  if (::mkdir(folder.c_str(), 0700) != 0)
    throw std::runtime_error("Geçici klasör oluşturulamadı: " + std::generic_category().message(errno));
  std::lock_guard guard(foldersLock);
  madeFolders.push_back(folder);
  return folder.string();
}

}  // namespace hv
