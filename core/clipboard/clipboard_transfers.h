#pragma once
// The viewer's clipboard transfers: its clipboard's files pasted on the
// host, the host's copied files brought to its own clipboard, and its files
// dropped onto a point of the host's screen.
#include <nlohmann/json.hpp>
#include <string>

#include "session/remote_files.h"

namespace hv {

struct Handle;

// True for the kinds transferClipboard runs.
bool isClipboardTransfer(const std::string& kind);
// Runs one of them on the calling thread, which holds the connection's
// transfer lock; a failure is raised with its text.
nlohmann::json transferClipboard(Handle& handle, const std::string& kind, const nlohmann::json& request,
                                 const TransferProgress& progress);
// The host's answer to "clipboard-files": each file it lists downloaded into
// a new clipboard folder here, and the downloads put on this clipboard.
nlohmann::json copyClipboardEntries(Handle& handle, const nlohmann::json& reply, const TransferProgress& progress);

}  // namespace hv
