// The viewer's side of session sound: its own capture sent to the host, and
// the session's choices.
#include "base/json_fields.h"
#include "session/handle.h"
#include "session/viewer.h"
#include "sound/audio_session.h"

namespace hv {

void onViewerSound(Handle& handle, const std::weak_ptr<Wire>& connection, const nlohmann::json& message) {
  if (message.value("Kind", std::string()) == "audio") {
    handle.emit({{"Kind", "audio-level"}, {"Source", message.value("Source", std::string())},
                 {"Level", message.value("Level", 0.0)}, {"Local", true}});
    sendSound(connection.lock(), message);
    return;
  }
  nlohmann::json event = message;
  event["Local"] = true;
  handle.emit(event);
}

nlohmann::json applyAudioOptions(Handle& handle, const nlohmann::json& request) {
  if (!handle.audio) throw std::runtime_error("Ses oturumu hazır değil.");
  handle.audio->set(strictFlag(request, "Microphone", false), strictFlag(request, "Desktop", false),
                    strictFlag(request, "Playback", false));
  return {{"ok", true}};
}

}  // namespace hv
