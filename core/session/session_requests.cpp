// The requests of a running session on the host: rights are tested where a
// request is handled.
#include <algorithm>
#include <stdexcept>

#include "clipboard/clipboard_requests.h"
#include "session/files.h"
#include "session/host.h"
#include "session/input_injection.h"
#include "session/meeting_room.h"
#include "session/monitors.h"
#include "session/session_state.h"
#include "sound/audio_session.h"

namespace hv {
namespace {

void storeQuality(SessionState& session, const nlohmann::json& packet) {
  session.intervalMs.store(std::clamp(packet.value("IntervalMs", 33), 1, 1000));
  session.quality.store(std::clamp(packet.value("Number", 95), 1, 100));
  const int width = packet.value("X", 0);
  session.width.store(width == 0 ? 0 : std::clamp(width, 800, 2400));
  session.png.store(packet.value("Text", std::string()) == "png");
}

// The frame thread sleeps while the screen is still; a new picture setting
// is worth a picture without waiting for the screen to change.
void wakeFrameThread(SessionState& session) {
  { std::lock_guard guard(session.endLock); }
  session.ended.notify_all();
}

}  // namespace

void Host::dispatch(SessionState& session, const nlohmann::json& packet, nlohmann::json& reply, bool& answer) {
  const std::string kind = packet.value("Kind", std::string());
  if (kind == "audio") {
    answer = false;
    // Played only with playback on; the level is reported either way.
    if (session.audio) session.audio->play(packet);
    if (onEvent)
      onEvent({{"Kind", "audio-level"},
               {"Source", packet.value("Source", std::string())},
               {"Level", packet.value("Level", 0.0)},
               {"Local", false}});
    return;
  }
  if (kind == "media-invite") {
    if (!isMeetingRoom(packet.value("Room", std::string()))) throw std::runtime_error("Görüşme kodu geçersiz.");
    if (onEvent) onEvent(packet);
    return;
  }
  if (kind == "input") {
    answer = false;
    if (!session.permission.control) return;
    std::lock_guard guard(session.lock);
    if (packet.value("Monitor", std::string()) == session.monitor) injectInput(packet, session.monitor);
    return;
  }
  if (kind == "monitor") {
    answer = false;
    const std::string monitor = packet.value("Monitor", std::string());
    findMonitor(monitor);
    {
      std::lock_guard guard(session.lock);
      session.monitor = monitor;
    }
    wakeFrameThread(session);
    return;
  }
  if (kind == "quality") {
    answer = false;
    storeQuality(session, packet);
    wakeFrameThread(session);
    return;
  }
  if (kind == "ping") return;
  if (!session.permission.files) throw std::runtime_error("Dosya erişimi için izin verilmedi.");
  if (kind.rfind("clipboard-", 0) == 0) {
    if (!session.permission.fullFiles) throw std::runtime_error("Pano dosyaları için tam dosya erişimi gerekir.");
    reply = answerClipboardRequest(session, kind, packet);
    return;
  }
  reply = session.files->handle(packet);
}

}  // namespace hv
