// The sharing host's side of session sound: the user's three choices applied
// to the session, and the session's sink.
#include "session/host.h"
#include "session/session_state.h"
#include "sound/audio_session.h"

namespace hv {

void Host::applyAudio() {
  std::shared_ptr<AudioSession> audio;
  bool mic, desk, play;
  {
    std::lock_guard guard(mutex);
    audio = sessionAudio;
    mic = microphone;
    desk = desktop;
    play = playback;
  }
  // Without a session that may run sound the choices wait for the next one.
  if (audio && sessionAudioOn.load()) audio->set(mic, desk, play);
}

void Host::onAudio(SessionState& session, const nlohmann::json& packet) {
  const std::string kind = packet.value("Kind", std::string());
  if (kind == "audio") {
    if (!session.established.load() || !session.ready.load()) return;
    if (onEvent)
      onEvent({{"Kind", "audio-level"}, {"Source", packet.value("Source", std::string())},
               {"Level", packet.value("Level", 0.0)}, {"Local", true}});
    sendSound(session.wire.lock(), packet);
    return;
  }
  if (kind == "audio-error") {
    const std::string source = packet.value("Source", std::string());
    {
      // The failed choice stays off until the user turns it on again.
      std::lock_guard guard(mutex);
      if (source == "desktop") desktop = false;
      if (source == "microphone") microphone = false;
      if (source == "playback") playback = false;
    }
    if (onEvent) {
      nlohmann::json event = packet;
      event["Local"] = true;
      onEvent(event);
    }
    return;
  }
  if (onStatus) onStatus(packet.value("Text", std::string()));
}

}  // namespace hv
