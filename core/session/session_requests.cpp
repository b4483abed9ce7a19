// The requests of a running session on the host: rights are tested where a
// request is handled.
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "base/json_fields.h"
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

const char* const kInvalidSound = "Ses paketi geçersiz.";

constexpr auto kLowest = std::numeric_limits<std::int64_t>::min();
constexpr auto kHighest = std::numeric_limits<std::int64_t>::max();

void storeQuality(SessionState& session, const nlohmann::json& packet) {
  // Every number is read whole before it is clamped, so a huge one takes the
  // range's end instead of wrapping into it. All are read before any is stored.
  const auto interval = integerField(packet, "IntervalMs", 33, 1, 1000);
  const auto quality = integerField(packet, "Number", 95, 1, 100);
  const auto width = integerField(packet, "X", 0, kLowest, kHighest);
  session.intervalMs.store(static_cast<int>(interval));
  session.quality.store(static_cast<int>(quality));
  session.width.store(width == 0 ? 0 : static_cast<int>(std::clamp<std::int64_t>(width, 800, 2400)));
  session.png.store(textField(packet, "Text") == "png");
}

// The frame thread sleeps while the screen is still; a new picture setting
// is worth a picture without waiting for the screen to change.
void wakeFrameThread(SessionState& session) {
  { std::lock_guard guard(session.endLock); }
  session.ended.notify_all();
}

}  // namespace

void Host::dispatch(SessionState& session, const nlohmann::json& packet, nlohmann::json& reply, bool& answer) {
  // A packet that is not an object or whose "Kind" is not text names no
  // request: it is answered with an error and the session goes on.
  const std::string kind = textField(packet, "Kind");
  if (kind.empty()) throw std::runtime_error("Bilinmeyen istek.");
  if (kind == "audio") {
    answer = false;
    // Played only with playback on; the level is reported either way.
    if (session.audio) session.audio->play(packet);
    if (onEvent)
      onEvent({{"Kind", "audio-level"},
               {"Source", strictText(packet, "Source", kInvalidSound)},
               {"Level", strictNumber(packet, "Level", 0.0, kInvalidSound)},
               {"Local", false}});
    return;
  }
  if (kind == "media-invite") {
    // A room that is not text is no room either.
    if (!isMeetingRoom(textField(packet, "Room"))) throw std::runtime_error("Görüşme kodu geçersiz.");
    if (onEvent) onEvent(packet);
    return;
  }
  if (kind == "input") {
    answer = false;
    if (!session.permission.control) return;
    // Checked whole before the monitor is compared: a malformed event is
    // refused with its reason even when it was meant for another monitor.
    const InputEvent event = readInput(packet);
    const std::string monitor = strictText(packet, "Monitor");
    std::lock_guard guard(session.lock);
    if (monitor == session.monitor) injectInputEvent(event, session.monitor);
    return;
  }
  if (kind == "monitor") {
    answer = false;
    const std::string monitor = strictText(packet, "Monitor");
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
