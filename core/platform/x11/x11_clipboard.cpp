// The clipboard seam on the X display that DISPLAY names: the CLIPBOARD
// selection holding "text/uri-list" and "x-special/gnome-copied-files".
#include <cstdlib>
#include <mutex>

#include "platform/clipboard.h"
#include "platform/x11/uri_list.h"
#include "platform/x11/x11_drop.h"
#include "platform/x11/x11_selection.h"

namespace hv::platform {
namespace {

// How long a read waits for the clipboard's owner to answer each step.
constexpr auto kReadPatience = std::chrono::seconds(3);
// How long a write waits for the clipboard thread to take the selection.
constexpr auto kWritePatience = std::chrono::seconds(3);

const std::string& displayName() {
  static const std::string name = [] {
    const char* value = std::getenv("DISPLAY");
    return std::string(value != nullptr ? value : "");
  }();
  return name;
}

std::mutex ownerLock;
// The clipboard thread, started by the first write and kept while its
// display lives; never destroyed, so no exit-time teardown races its thread.
std::unique_ptr<x11::SelectionOwner>& owner = *new std::unique_ptr<x11::SelectionOwner>;

}  // namespace

std::optional<std::vector<std::string>> readClipboardFiles(std::size_t limit) {
  if (displayName().empty()) return std::nullopt;
  const auto connection = x11::Connection::open(displayName());
  if (!connection) return std::nullopt;
  if (auto list = x11::readSelection(*connection, "CLIPBOARD", "text/uri-list", kReadPatience))
    return x11::pathsOfUriList(*list, limit);
  if (auto copied = x11::readSelection(*connection, "CLIPBOARD", "x-special/gnome-copied-files", kReadPatience))
    return x11::pathsOfGnomeCopiedFiles(*copied, limit);
  return std::nullopt;
}

ClipboardWrite writeClipboardFiles(const std::vector<std::string>& paths) {
  if (displayName().empty()) return ClipboardWrite::unreachable;
  std::lock_guard guard(ownerLock);
  if (owner && !owner->alive()) owner.reset();
  if (!owner) owner = x11::SelectionOwner::start(displayName(), "CLIPBOARD");
  if (!owner) return ClipboardWrite::unreachable;
  if (owner->offer({{"text/uri-list", x11::uriList(paths)}, {"x-special/gnome-copied-files", x11::gnomeCopiedFiles(paths)}},
                   kWritePatience))
    return ClipboardWrite::written;
  return owner->alive() ? ClipboardWrite::busy : ClipboardWrite::unreachable;
}

ScreenState screenState() {
  if (displayName().empty()) return ScreenState::unreachable;
  return x11::screenState(displayName());
}

DropResult dropFiles(const std::vector<std::string>& paths, std::int32_t x, std::int32_t y) {
  if (displayName().empty()) return DropResult::unreachable;
  return x11::dropFiles(displayName(), paths, x, y);
}

}  // namespace hv::platform
