// The frame thread of a session: captures the selected monitor when the
// screen may have changed, at most once per the session's interval, and sends
// the tiles that changed since the last picture.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "base/utilities.h"
#include "platform/desktop.h"
#include "session/host.h"
#include "session/monitors.h"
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
  bool tiles = false;       // the last picture was kept, tile by tile
};

// Where the screen changed since the last picture, as the change watch told.
struct Changes {
  bool anywhere = true;  // nothing shown yet
  std::vector<platform::Rect> areas;

  void clear() {
    anywhere = false;
    areas.clear();
  }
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
    const bool paintPointer = !session.permission.control;
    if (!session.tiles.load()) {
      capturer.capture(targetWidth, paintPointer, monitor, spare);
      encodeImage(spare, 0, 0, std::uint32_t(spare.width), std::uint32_t(spare.height), false, session.quality.load(),
                  scratch);
      wire.send({{"Kind", "frame"}, {"Data", base64Encode(scratch)}});
      return;  // whole pictures are not compared, so the last one is not kept
    }
    // Each setting is read once: the picture, and the record of what it was
    // made of, must agree even when the viewer changes one meanwhile.
    const std::int32_t quality = session.quality.load();
    const bool png = session.png.load();
    // The last picture is brought up to date where the screen changed, when
    // the watch says where and nothing else about the picture can differ:
    // same monitor in the same place, same settings, the screen's pixels as
    // they are. Anything else takes the whole screen.
    const bool partial = !changes.anywhere && previous.tiles && capturer.plain() && !paintPointer &&
                         monitor == previous.monitor && targetWidth == previous.width &&
                         quality == previous.quality && png == previous.png &&
                         findMonitor(monitor) == capturer.source();
    // What changed from here on is for the next picture.
    working.swap(changes.areas);
    changes.clear();
    if (partial) {
      if (updateChanged(working)) send(current, monitor, png, quality, true);
      return;
    }
    capturer.capture(targetWidth, paintPointer, monitor, spare);
    const bool full = monitor != previous.monitor || spare.width != current.width ||
                      spare.height != current.height || quality != previous.quality || png != previous.png;
    mark(spare);
    for (std::int32_t row = 0; row < rows; ++row)
      for (std::int32_t column = 0; column < columns; ++column)
        if (full || tileChanged(spare, current, column * kTile, row * kTile, tileWidth(column), tileHeight(row)))
          changed[std::size_t(row * columns + column)] = 1;
    send(spare, monitor, png, quality, false);
    // The buffers trade places: the next capture writes into memory that is
    // already mapped instead of a fresh allocation.
    std::swap(current, spare);
    previous.monitor = std::move(monitor);
    previous.quality = quality;
    previous.png = png;
    previous.width = targetWidth;
    previous.tiles = true;
  }

  // Takes what the watch knows; true when the screen may have changed.
  bool takeChanges(platform::ChangeWatch& watch) {
    if (!watch.changedAreas(told)) return false;
    if (told.empty()) {
      changes.anywhere = true;
      changes.areas.clear();
    } else if (!changes.anywhere) {
      changes.areas.insert(changes.areas.end(), told.begin(), told.end());
      // Pictures that fall behind a screen drawn in many places: the whole
      // screen is cheaper than a long list of small captures.
      if (changes.areas.size() > kMostAreas) {
        changes.anywhere = true;
        changes.areas.clear();
      }
    }
    return true;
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
  static constexpr std::size_t kMostAreas = 64;

  // Sizes the grid for picture and clears its marks.
  void mark(const Picture& picture) {
    width = picture.width;
    height = picture.height;
    columns = (width + kTile - 1) / kTile;
    rows = (height + kTile - 1) / kTile;
    const std::size_t tiles = std::size_t(columns) * std::size_t(rows);
    changed.assign(tiles, 0);
    rowMarks.assign(tiles * kRowWords, 0);
    blockMarks.assign(tiles * kBlockRows, 0);
    if (kept.size() != tiles) {
      kept.clear();
      kept.resize(tiles);
      keptJpeg.clear();
      keptJpeg.resize(tiles);
    }
  }
  std::int32_t tileWidth(std::int32_t column) const { return std::min(kTile, width - column * kTile); }
  std::int32_t tileHeight(std::int32_t row) const { return std::min(kTile, height - row * kTile); }

  // Copies the changed areas of the screen into the last picture, row piece
  // by row piece within each tile, and marks the tiles whose pixels
  // differed. Outside the areas nothing changed, so the tiles compared here
  // are all that can have. True when any tile changed.
  bool updateChanged(const std::vector<platform::Rect>& areas) {
    mark(current);
    const platform::Rect& screen = capturer.source();
    const std::size_t stride = std::size_t(current.width) * 4;
    bool any = false;
    for (const platform::Rect& place : areas) {
      // In picture pixels, inside the picture.
      const std::int32_t left = std::max(place.left, screen.left) - screen.left;
      const std::int32_t top = std::max(place.top, screen.top) - screen.top;
      const std::int32_t right = std::min(place.right, screen.right) - screen.left;
      const std::int32_t bottom = std::min(place.bottom, screen.bottom) - screen.top;
      if (right <= left || bottom <= top) continue;
      const std::size_t areaStride = std::size_t(right - left) * 4;
      area.resize(areaStride * std::size_t(bottom - top));
      capturer.captureArea({left + screen.left, top + screen.top, right + screen.left, bottom + screen.top},
                           area.data());
      for (std::int32_t y = top; y < bottom; ++y) {
        const std::uint8_t* from = area.data() + std::size_t(y - top) * areaStride;
        std::uint8_t* into = current.pixels.data() + std::size_t(y) * stride + std::size_t(left) * 4;
        for (std::int32_t x = left; x < right;) {
          const std::int32_t end = std::min(right, (x / kTile + 1) * kTile);
          const std::size_t offset = std::size_t(x - left) * 4, length = std::size_t(end - x) * 4;
          if (std::memcmp(from + offset, into + offset, length) != 0) {
            const std::size_t tile = std::size_t((y / kTile) * columns + x / kTile);
            changed[tile] = 1;
            rowMarks[tile * kRowWords + std::size_t(y % kTile) / 64] |= std::uint64_t(1) << (y % 64);
            // Only the blocks that differ: a line of text changes a few of
            // a window's, and the rest need not be compressed again.
            std::uint32_t& blocks = blockMarks[tile * kBlockRows + std::size_t(y % kTile) / kBlock];
            for (std::int32_t piece = x; piece < end;) {
              const std::int32_t pieceEnd = std::min(end, (piece / kBlock + 1) * kBlock);
              const std::size_t at = std::size_t(piece - left) * 4, bytes = std::size_t(pieceEnd - piece) * 4;
              if (std::memcmp(from + at, into + at, bytes) != 0) {
                std::memcpy(into + at, from + at, bytes);
                blocks |= 1u << ((piece % kTile) / kBlock);
              }
              piece = pieceEnd;
            }
            any = true;
          }
          x = end;
        }
      }
    }
    return any;
  }

  // Compresses the marked tiles of picture and sends them as one batch;
  // byRows when the rows that differ within each tile are marked too.
  void send(const Picture& picture, const std::string& monitor, bool png, std::int32_t quality, bool byRows) {
    // Each marked tile is compressed on the encoder's threads from the
    // moment it is added; the batch still goes out whole, in row order, once
    // all are done.
    encoder.begin(picture, png, quality, changed.size());
    for (std::int32_t row = 0; row < rows; ++row)
      for (std::int32_t column = 0; column < columns; ++column)
        if (const std::size_t tile = std::size_t(row * columns + column); changed[tile])
          encoder.add(column * kTile, row * kTile, tileWidth(column), tileHeight(row), &kept[tile],
                      byRows ? &rowMarks[tile * kRowWords] : nullptr, &keptJpeg[tile],
                      byRows ? &blockMarks[tile * kBlockRows] : nullptr);
    encoder.finish();
    if (encoder.size() == 0) return;
    wire.send({{"Kind", "frame-start"}, {"X", picture.width}, {"Y", picture.height}, {"Monitor", monitor}});
    for (std::size_t i = 0; i < encoder.size(); ++i) {
      EncodedTile& tile = encoder[i];
      nlohmann::json packet = {{"Kind", "tile"}, {"X", tile.x}, {"Y", tile.y}};
      packet["Data"] = std::move(tile.text);
      wire.send(packet);
    }
    wire.send({{"Kind", "frame-end"}});
  }

  SessionState& session;
  Wire& wire;
  Capturer capturer;
  Picture current;  // the last picture sent in tiles
  Picture spare;    // where a whole new capture goes
  Previous previous;
  Changes changes;
  std::vector<platform::Rect> told;     // the watch's latest answer
  std::vector<platform::Rect> working;  // the areas of the picture being made
  std::vector<std::uint8_t> area;
  std::int32_t width = 0, height = 0, columns = 0, rows = 0;
  std::vector<std::uint8_t> changed;  // per tile, row by row
  static constexpr std::size_t kRowWords = kTile / 64;
  std::vector<std::uint64_t> rowMarks;   // per tile, a bit for each of its rows that differed
  static constexpr std::int32_t kBlock = std::int32_t(platform::JpegBlocks::kSide);
  static constexpr std::size_t kBlockRows = kTile / kBlock;
  static_assert(kTile <= std::int32_t(platform::JpegBlocks::kMostWidth));
  std::vector<std::uint32_t> blockMarks;  // per tile, a word for each row of its blocks, a bit for each that differed
  std::vector<platform::PngBands> kept;     // per tile, its PNG file as last sent
  std::vector<platform::JpegBlocks> keptJpeg;  // per tile, its JPEG file as last sent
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
          stream.takeChanges(*watch);  // the picture about to be made shows all that came before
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
        session.ended.wait(wait, [&] { return !active() || stream.settingsChanged() || stream.takeChanges(*watch); });
    }
  } catch (const std::exception& failure) {
    if (running.load()) writeLog(failure.what());
    wire->close();
  }
}

}  // namespace hv
