// Ctrl+V and Ctrl+C with full file access: one transfer per key press on a
// job of the session; an empty local clipboard ends as Ctrl+V keys.
#include "common.h"
#include "viewer/event_fields.h"
#include "viewer/viewer.h"

namespace nativeui {

void Viewer::paste(bool paste) {
  releaseInput();
  auto result = std::make_shared<std::pair<std::u16string, bool>>();  // error text, "Empty"
  startJob(
      [this, paste, result] {
        try {
          nlohmann::json const reply =
              transfer(TransferOwner::Clipboard, {{"Kind", paste ? "clipboard-paste" : "clipboard-copy"}});
          result->second = fields::flag(reply, "Empty");
        } catch (std::exception const& error) {
          result->first = fromUtf8(error.what());
          result->second = false;
        }
      },
      [this, paste, result] {
        notePageTransfer(-1);
        if (closing) return;
        if (paste && result->second) {
          for (auto const& [key, down] : {std::pair{17, true}, {86, true}, {86, false}, {17, false}})
            queueCommand({{"Kind", "input"}, {"Text", "key"}, {"Number", key}, {"Flag", down}});
        }
        if (!result->first.empty()) showMessage(pageRoot, u"Pano aktarımı", result->first);
      });
  notePageTransfer(1);
}

}  // namespace nativeui
