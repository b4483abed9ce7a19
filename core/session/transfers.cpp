#include "session/transfers.h"

#include <mutex>
#include <stdexcept>
#include <string>

#include "base/utilities.h"
#include "clipboard/clipboard_transfers.h"
#include "session/handle.h"
#include "session/remote_files.h"

namespace hv {
namespace {

// Local paths come as UTF-8 text; text that is not UTF-8 is refused, and so
// is a NUL, which would cut the path short on its way to the system.
std::filesystem::path localPath(const nlohmann::json& request, const char* key) {
  const std::string text = request.at(key).get<std::string>();
  toWide(text);
  if (text.find('\0') != std::string::npos) throw std::runtime_error("Dosya adı geçersiz.");
  return text;
}

}  // namespace

nlohmann::json transfer(Handle& handle, const nlohmann::json& request) {
  const std::string kind = request.value("Kind", std::string());
  if (kind == "cancel") {
    // Reaches the running transfer at its next block; takes no lock.
    handle.cancel.store(true);
    return nlohmann::json::object();
  }
  std::lock_guard guard(handle.transferLock);
  handle.cancel.store(false);
  const auto wire = handle.wire;
  const auto progress = [&handle](std::uint64_t done, std::uint64_t total) {
    handle.emit({{"Kind", "progress"}, {"Done", done}, {"Total", total}});
  };
  if (kind == "upload") {
    const auto local = localPath(request, "Local");
    uploadFile(*wire, local, request.at("Remote").get<std::string>(), progress, &handle.cancel);
  } else if (kind == "download") {
    const std::string remote = request.at("Remote").get<std::string>();
    downloadFile(*wire, remote, localPath(request, "Local"), progress, &handle.cancel);
  } else if (isClipboardTransfer(kind)) {
    return transferClipboard(handle, kind, request, progress);
  }
  return nlohmann::json::object();
}

}  // namespace hv
