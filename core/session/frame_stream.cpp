// The frame thread of a session: captures the selected monitor at the
// session's interval and sends the tiles that changed since the last picture.
#include <chrono>
#include <stdexcept>

#include "base/utilities.h"
#include "session/host.h"
#include "session/picture.h"
#include "session/session_state.h"
#include "session/wire.h"

namespace hv {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int32_t kTile = 512;

struct EncodedTile {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::vector<std::uint8_t> data;
};

// What the previous picture was made of; a change of any of these repaints
// the whole picture.
struct Previous {
  std::string monitor;
  std::int32_t quality = -1;  // no setting has it, so the first picture is full
  bool png = false;
};

class FrameStream {
 public:
  FrameStream(Host& host, SessionState& session, Wire& wire) : host(host), session(session), wire(wire) {}

  void picture() {
    std::string monitor;
    {
      std::lock_guard guard(session.lock);
      monitor = session.monitor;
    }
    capturer.capture(session.width.load(), !session.permission.control, monitor, current);
    const std::int32_t quality = session.quality.load();
    bool full = monitor != previous.monitor || current.width != before.width || current.height != before.height ||
                quality != previous.quality || session.png.load() != previous.png;
    if (!session.tiles.load()) {
      encodeImage(current, 0, 0, std::uint32_t(current.width), std::uint32_t(current.height), false, quality, scratch);
      wire.send({{"Kind", "frame"}, {"Data", base64Encode(scratch)}});
      return;  // whole pictures are not compared, so the last one is not kept
    }
    const bool png = session.png.load();
    std::size_t changed = 0;
    for (std::int32_t y = 0; y < current.height; y += kTile) {
      for (std::int32_t x = 0; x < current.width; x += kTile) {
        const std::int32_t w = std::min(kTile, current.width - x), h = std::min(kTile, current.height - y);
        if (!full && !tileChanged(current, before, x, y, w, h)) continue;
        if (tiles.size() <= changed) tiles.emplace_back();
        auto& tile = tiles[changed++];
        tile.x = x;
        tile.y = y;
        encodeImage(current, std::uint32_t(x), std::uint32_t(y), std::uint32_t(w), std::uint32_t(h), png, quality,
                    tile.data);
      }
    }
    if (changed > 0) {
      wire.send({{"Kind", "frame-start"}, {"X", current.width}, {"Y", current.height}, {"Monitor", monitor}});
      for (std::size_t i = 0; i < changed; ++i) {
        nlohmann::json packet = {{"Kind", "tile"}, {"X", tiles[i].x}, {"Y", tiles[i].y}};
        packet["Data"] = base64Encode(tiles[i].data);
        wire.send(packet);
      }
      wire.send({{"Kind", "frame-end"}});
    }
    // The buffers trade places: the next capture writes into memory that is
    // already mapped instead of a fresh allocation.
    std::swap(before, current);
    previous.monitor = std::move(monitor);
    previous.quality = session.quality.load();
    previous.png = session.png.load();
  }

 private:
  Host& host;
  SessionState& session;
  Wire& wire;
  Capturer capturer;
  Picture current;
  Picture before;
  Previous previous;
  std::vector<EncodedTile> tiles;
  std::vector<std::uint8_t> scratch;
};

}  // namespace

void Host::streamFrames(SessionState& session) {
  const auto wire = session.wire.lock();
  if (!wire) return;
  FrameStream stream(*this, session, *wire);
  const auto active = [&] { return running.load() && session.streaming.load() && !wire->closed.load(); };
  try {
    while (active()) {
      const auto started = Clock::now();
      if (session.established.load() && session.ready.load()) stream.picture();
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
      const auto pause = std::max(std::chrono::milliseconds(session.intervalMs.load()) - spent,
                                  std::chrono::milliseconds(1));
      // Waits on the session's end signal, so a closing session does not wait
      // out the interval.
      std::unique_lock wait(session.endLock);
      session.ended.wait_for(wait, pause, [&] { return !active(); });
    }
  } catch (const std::exception& failure) {
    if (running.load()) writeLog(failure.what());
    wire->close();
  }
}

}  // namespace hv
