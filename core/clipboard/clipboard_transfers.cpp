#include "clipboard/clipboard_transfers.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/json_fields.h"
#include "base/utilities.h"
#include "clipboard/clipboard_files.h"
#include "session/handle.h"
#include "session/wire.h"

namespace hv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The host's window needs a moment to put its selection on the clipboard
// after the copy keys.
constexpr auto kCopySettles = std::chrono::milliseconds(350);

// A local path from the request, as UTF-8 text without a NUL.
std::string localPath(const std::string& path) {
  toWide(path);
  if (path.find('\0') != std::string::npos) throw std::runtime_error("Dosya adı geçersiz.");
  return path;
}

json stageAndHandOver(Handle& handle, const std::string& kind, const json& request,
                      const TransferProgress& progress) {
  std::vector<std::string> files;
  if (kind == "desktop-drop") {
    for (const std::string& path : request.at("Paths").get<std::vector<std::string>>()) files.push_back(localPath(path));
  } else {
    files = readClipboardFiles();
  }
  if (files.empty()) return {{"Empty", true}};
  Wire& wire = *handle.wire;
  const std::string folder = requiredText(wire.request({{"Kind", "clipboard-stage"}}), "Text");
  json entries = json::array();
  for (const auto& file : files) {
    const std::string remote = joinRemote(folder, lastPathElement(fs::path(file).filename().string()));
    uploadFile(wire, file, remote, progress, &handle.cancel);
    entries.push_back({{"Path", remote}});
  }
  wire.request({{"Kind", kind == "desktop-drop" ? "clipboard-drop" : "clipboard-paste"},
                {"Entries", std::move(entries)},
                {"X", request.value("X", std::int64_t(0))},
                {"Y", request.value("Y", std::int64_t(0))},
                {"Monitor", request.value("Monitor", std::string())}});
  return json::object();
}

json copyFromHost(Handle& handle, const TransferProgress& progress) {
  std::string monitor;
  {
    std::lock_guard guard(handle.frameLock);
    monitor = handle.pictureMonitor;
  }
  Wire& wire = *handle.wire;
  wire.send({{"Kind", "input"}, {"Text", "release"}, {"Monitor", monitor}});
  for (const auto& [key, down] : {std::pair{17, true}, {67, true}, {67, false}, {17, false}})
    wire.send({{"Kind", "input"}, {"Text", "key"}, {"Number", key}, {"Flag", down}, {"Monitor", monitor}});
  std::this_thread::sleep_for(kCopySettles);
  return copyClipboardEntries(handle, wire.request({{"Kind", "clipboard-files"}}), progress);
}

}  // namespace

json copyClipboardEntries(Handle& handle, const json& reply, const TransferProgress& progress) {
  Wire& wire = *handle.wire;
  // The host's answer is read as a peer's, and a field of the wrong type
  // fails the copy with a Turkish text.
  const auto listed = reply.find("Entries");
  const json entries = listed == reply.end() ? json::array() : *listed;
  if (!entries.is_array()) throw std::runtime_error("Pano dosyası yok.");
  const fs::path folder = newClipboardFolder();
  std::vector<std::string> copied;
  for (const json& entry : entries) {
    // Folders on the host's clipboard are left out.
    if (strictFlag(entry, "Directory", false, "Pano dosyası yok.")) continue;
    // The host names the file; only its last element becomes a name here.
    const fs::path local = folder / lastPathElement(requiredText(entry, "Name", "Dosya adı geçersiz."));
    downloadFile(wire, requiredText(entry, "Path", "Pano dosyası yok."), local, progress, &handle.cancel);
    copied.push_back(local.string());
  }
  if (!copied.empty()) writeClipboardFiles(copied);
  return json::object();
}

bool isClipboardTransfer(const std::string& kind) {
  return kind == "desktop-drop" || kind == "clipboard-paste" || kind == "clipboard-copy";
}

json transferClipboard(Handle& handle, const std::string& kind, const json& request, const TransferProgress& progress) {
  if (kind == "clipboard-copy") return copyFromHost(handle, progress);
  return stageAndHandOver(handle, kind, request, progress);
}

}  // namespace hv
