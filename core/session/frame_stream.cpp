// The frame thread of a session: captures the selected monitor when the
// screen may have changed, at most once per the session's interval, and sends
// the tiles that changed since the last picture.
#include <chrono>
#include <stdexcept>

#include "base/utilities.h"
#include "platform/desktop.h"
#include "session/host.h"
#include "session/picture.h"
#include "session/session_state.h"
#include "session/wire.h"

namespace hv {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr std::int32_t kTile = 512;

// What the previous picture was made of; a change of any of these repaints
// the whole picture.
struct Previous {
  std::string monitor;
  std::int32_t quality = -1;  // no setting has it, so the first picture is full
  bool png = false;
  std::int32_t width = -1;  // the target width asked for, not the picture's
};

class FrameStream {
 public:
  FrameStream(SessionState& session, Wire& wire) : session(session), wire(wire) {}

  void picture() {
    std::string monitor;
    {
      std::lock_guard guard(session.lock);
      monitor = session.monitor;
    }
    const std::int32_t targetWidth = session.width.load();
    capturer.capture(targetWidth, !session.permission.control, monitor, current);
    // Each setting is read once: the picture, and the record of what it was
    // made of, must agree even when the viewer changes one meanwhile.
    const std::int32_t quality = session.quality.load();
    const bool png = session.png.load();
    const bool full = monitor != previous.monitor || current.width != before.width ||
                      current.height != before.height || quality != previous.quality || png != previous.png;
    if (!session.tiles.load()) {
      encodeImage(current, 0, 0, std::uint32_t(current.width), std::uint32_t(current.height), false, quality, scratch);
      wire.send({{"Kind", "frame"}, {"Data", base64Encode(scratch)}});
      return;  // whole pictures are not compared, so the last one is not kept
    }
    const std::size_t cells =
        std::size_t((current.width + kTile - 1) / kTile) * std::size_t((current.height + kTile - 1) / kTile);
    // Each changed tile is compressed on the encoder's threads while the walk
    // goes on; the batch still goes out whole, in row order, once all are done.
    encoder.begin(current, png, quality, cells);
    for (std::int32_t y = 0; y < current.height; y += kTile) {
      for (std::int32_t x = 0; x < current.width; x += kTile) {
        const std::int32_t w = std::min(kTile, current.width - x), h = std::min(kTile, current.height - y);
        if (full || tileChanged(current, before, x, y, w, h)) encoder.add(x, y, w, h);
      }
    }
    encoder.finish();
    if (encoder.size() > 0) {
      wire.send({{"Kind", "frame-start"}, {"X", current.width}, {"Y", current.height}, {"Monitor", monitor}});
      for (std::size_t i = 0; i < encoder.size(); ++i) {
        EncodedTile& tile = encoder[i];
        nlohmann::json packet = {{"Kind", "tile"}, {"X", tile.x}, {"Y", tile.y}};
        packet["Data"] = std::move(tile.text);
        wire.send(packet);
      }
      wire.send({{"Kind", "frame-end"}});
    }
    // The buffers trade places: the next capture writes into memory that is
    // already mapped instead of a fresh allocation.
    std::swap(before, current);
    previous.monitor = std::move(monitor);
    previous.quality = quality;
    previous.png = png;
    previous.width = targetWidth;
  }

  // A setting that shapes the picture differs from the last picture's, so
  // the next one is due even on a still screen.
  bool settingsChanged() {
    if (session.quality.load() != previous.quality || session.png.load() != previous.png ||
        session.width.load() != previous.width)
      return true;
    std::lock_guard guard(session.lock);
    return session.monitor != previous.monitor;
  }

 private:
  SessionState& session;
  Wire& wire;
  Capturer capturer;
  Picture current;
  Picture before;
  Previous previous;
  TileEncoder encoder;
  std::vector<std::uint8_t> scratch;
};

}  // namespace

void Host::streamFrames(SessionState& session) {
  const auto wire = session.wire.lock();
  if (!wire) return;
  const auto active = [&] { return running.load() && session.streaming.load() && !wire->closed.load(); };
  try {
    FrameStream stream(session, *wire);
    // Opened with the first picture, when the rights that decide whether the
    // pointer is part of the picture are known. A change wakes the same
    // condition that the session's end does, so one wait serves both.
    std::unique_ptr<platform::ChangeWatch> watch;
    while (active()) {
      const auto started = Clock::now();
      if (session.established.load() && session.ready.load()) {
        if (!watch) {
          watch = platform::desktop()->watchChanges(!session.permission.control, [&session] {
            { std::lock_guard guard(session.endLock); }
            session.ended.notify_all();
          });
          watch->changed();  // the picture about to be made shows all that came before
        }
        stream.picture();
      }
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
      const auto pause = std::max(std::chrono::milliseconds(session.intervalMs.load()) - spent, 1ms);
      // Waits on the session's end signal, so a closing session does not wait
      // out the interval.
      std::unique_lock wait(session.endLock);
      session.ended.wait_for(wait, pause, [&] { return !active(); });
      // The interval is the shortest period between pictures; past it, a
      // still screen is not captured again until it changes, so an idle
      // session's frame thread sleeps. Whatever can change the picture wakes
      // this wait: the watch, a new setting, the session's end. A watch that
      // cannot tell answers "changed" at once. Whole pictures (tile mode off)
      // go out every interval, changed or not.
      if (watch && session.tiles.load())
        session.ended.wait(wait, [&] { return !active() || stream.settingsChanged() || watch->changed(); });
    }
  } catch (const std::exception& failure) {
    if (running.load()) writeLog(failure.what());
    wire->close();
  }
}

}  // namespace hv
