/*
 * Answers the host's side of the viewer's clipboard requests. A list of this clipboard's files or
 * a fresh staging folder is given to anyone who asks. A paste or a drop needs control permission
 * and staged files that resolve through the session's file access. A paste puts the files on the
 * clipboard and then sends the paste keys. A drop maps a 0–65535 point onto one monitor's
 * rectangle and hands the files to dropFiles.
 */
#include "clipboard/clipboard_requests.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "base/json_fields.h"
#include "clipboard/clipboard_files.h"
#include "clipboard/file_drop.h"
#include "session/files.h"
#include "session/input_injection.h"
#include "session/monitors.h"
#include "session/session_state.h"

namespace hv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

json listClipboard() {
  json entries = json::array();
  for (const auto& path : readClipboardFiles()) {
    // Each entry has its own error code, so a path that vanished since the read still gets listed,
    // as a non-directory of size 0.
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    const bool directory = !error && fs::is_directory(status);
    std::uint64_t size = 0;
    if (!error && fs::is_regular_file(status)) {
      const auto bytes = fs::file_size(path, error);
      if (!error) size = bytes;  // an unreadable size reads as 0
    }
    entries.push_back({{"Name", fs::path(path).filename().string()},
                       {"Path", path},
                       {"Directory", directory},
                       {"Size", size}});
  }
  return {{"Entries", std::move(entries)}};
}

// The request's files as paths on this computer, each an existing regular file.
std::vector<std::string> stagedFiles(SessionState& session, const json& packet) {
  const auto entries = packet.find("Entries");
  // A packet without an "Entries" array is refused with the same text as a missing file.
  if (entries == packet.end() || !entries->is_array()) fail("Pano dosyası yok.");
  std::vector<std::string> paths;
  paths.reserve(entries->size());
  for (const json& entry : *entries) {
    // Every path passes through the session's file resolver before it is tested.
    const fs::path path = session.files->resolve(requiredText(entry, "Path", "Pano dosyası yok."));
    std::error_code error;
    // The error_code overload turns a missing path or an unreadable status into this refusal
    // instead of a filesystem exception.
    if (!fs::is_regular_file(path, error)) fail("Pano dosyası yok.");
    paths.push_back(path.string());
  }
  // An empty array is refused too, so neither a paste nor a drop runs without files.
  if (paths.empty()) fail("Pano dosyası yok.");
  return paths;
}

void pressCtrlV() {
  // Both keys go down, then come up in reverse order.
  for (const auto& [key, down] : {std::pair{17, true}, {86, true}, {86, false}, {17, false}})
    injectInput({{"Text", "key"}, {"Number", key}, {"Flag", down}}, "");
}

// One axis of the drop point: 0 is the monitor's first pixel, 65535 its last.
std::int32_t dropAxis(std::int64_t value, std::int32_t low, std::int32_t high) {
  value = std::clamp<std::int64_t>(value, 0, 65535);
  // Maps 0 to low and 65535 to high − 1. For example, with low 0, high 1920 and value 32768: 1919
  // × 32768 / 65535 = 959.
  return static_cast<std::int32_t>(low + (std::int64_t(high) - low - 1) * value / 65535);
}

}  // namespace

json answerClipboardRequest(SessionState& session, const std::string& kind, const json& packet) {
  if (kind == "clipboard-files") return listClipboard();
  if (kind == "clipboard-stage") return {{"Text", newClipboardFolder()}};
  if (kind != "clipboard-paste" && kind != "clipboard-drop") fail("Bilinmeyen pano işlemi.");
  // Checked after the two read-only kinds and before any file is resolved.
  if (!session.permission.control) fail("Yapıştırma için kontrol izni gerekir.");
  const std::vector<std::string> paths = stagedFiles(session, packet);
  if (kind == "clipboard-drop") {
    const platform::Rect monitor = findMonitor(strictText(packet, "Monitor"));
    // Clamped as they are read: a number beyond every integer (1e300) cannot
    // be converted as it stands.
    const std::int64_t x = integerField(packet, "X", 0, 0, 65535);
    const std::int64_t y = integerField(packet, "Y", 0, 0, 65535);
    // Called before the drop and before the key presses, so these start from no held input.
    releaseInput();
    dropFiles(paths, dropAxis(x, monitor.left, monitor.right), dropAxis(y, monitor.top, monitor.bottom));
    return json::object();
  }
  // The clipboard is written before the keys, so the paste reads the new files.
  writeClipboardFiles(paths);
  releaseInput();
  pressCtrlV();
  return json::object();
}

}  // namespace hv
