// A running connection on the viewer's side: requests to the host, and the
// host's packets turned into the picture and events.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <stdexcept>

#include "base/json_fields.h"
#include "base/thread_entry.h"
#include "base/utilities.h"
#include "platform/image_codec.h"
#include "platform/image_jpeg_restarts.h"
#include "session/handle.h"
#include "session/meeting_room.h"
#include "session/picture.h"
#include "session/tile_workers.h"
#include "session/viewer.h"
#include "session/wire.h"
#include "sound/audio_session.h"

namespace hv {
namespace {

// The side of the host's tile grid: no tile is larger.
constexpr std::uint32_t kTileSide = 512;

}  // namespace

// Decodes the tiles of the host's pictures on a few threads while the reader
// goes on reading, and draws them into the picture as they are decoded. A
// tile that shares a place of the host's tile grid with one that came before
// it and is not yet drawn waits for it, so that a later tile at the same
// place still wins over an earlier one. JPEG tiles, the usual kind, go into
// the picture a band of rows at a time, so that no thread holds a whole
// decoded tile; and where the host writes a restart after every MCU, only
// the MCUs that differ from the file drawn before at that place are decoded.
class TileDecoder {
 public:
  explicit TileDecoder(Handle& handle)
      : handle(handle),
        slots(2 * std::size_t(TileWorkers::usableThreads())),
        workers(TileWorkers::usableThreads(), [this](std::size_t sequence) { decode(sequence); }) {
    forgetPlaces();
  }

  // Where the reader puts the next tile's file before add; the buffer is
  // swapped with a drawn slot's, so a steady stream allocates nothing.
  Bytes& incoming() { return incomingFile; }

  // Queues the tile in incoming(), whose header and place were checked.
  // Returns at once unless every slot holds a tile not yet drawn; the reader
  // then decodes too, which also bounds what a host can make this side hold.
  void add(const platform::ImageHeader& header, std::int32_t x, std::int32_t y) {
    std::unique_lock guard(handle.frameLock);
    while (failure.empty() && added - drawn == slots.size()) {
      guard.unlock();
      const bool ran = workers.runOne();
      guard.lock();
      if (!ran && added - drawn == slots.size()) tileDone.wait(guard);
    }
    if (!failure.empty()) throw std::runtime_error(failure);
    Slot& slot = slots[added % slots.size()];
    const std::size_t sequence = added++;
    // Nobody reads the slot until the post hands it over; what it is checked
    // against by other tiles (its place and state) changes under the lock.
    slot.done = false;
    slot.kind = header.kind;
    slot.width = header.width;
    slot.height = header.height;
    slot.x = x;
    slot.y = y;
    guard.unlock();
    std::swap(slot.file, incomingFile);
    workers.post(sequence);
  }

  // Returns once every tile added so far is in the picture, the reader
  // decoding along; raises the first decoding failure.
  void finish() {
    workers.finish();
    std::lock_guard guard(handle.frameLock);
    if (!failure.empty()) throw std::runtime_error(failure);
  }

  // With frameLock held and every tile drawn (finish): the picture was
  // cleared, replaced or resized, or now shows another monitor, so no place
  // holds what was drawn there any more.
  void forgetPlaces() {
    placeColumns = (std::uint32_t(std::max(handle.pictureWidth, 0)) + kTileSide - 1) / kTileSide;
    const std::uint32_t rows = (std::uint32_t(std::max(handle.pictureHeight, 0)) + kTileSide - 1) / kTileSide;
    places.resize(std::size_t(placeColumns) * rows);  // the buffers of the places that stay are kept
    for (Place& place : places) place.shown = false;
  }

  // The connection is gone: tiles not yet decoded are dropped.
  void stop() {
    workers.discard();
    std::lock_guard guard(handle.frameLock);
    added = drawn;
  }

 private:
  struct Slot {
    Bytes file;  // keeps its buffer from tile to tile
    platform::ImageKind kind = platform::ImageKind::png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool done = true;
  };

  // The JPEG file last drawn at a place of the host's tile grid, and where
  // its MCUs lie, while the picture there still shows its pixels.
  struct Place {
    Bytes file;
    platform::JpegRestarts layout;
    bool shown = false;
  };

  // The places of the grid a tile touches (columns and rows, last included).
  struct Cells {
    std::uint32_t left, top, right, bottom;
  };
  static Cells cellsOf(const Slot& tile) {
    return {std::uint32_t(tile.x) / kTileSide, std::uint32_t(tile.y) / kTileSide,
            (std::uint32_t(tile.x) + tile.width - 1) / kTileSide, (std::uint32_t(tile.y) + tile.height - 1) / kTileSide};
  }

  // Rows of a JPEG tile decoded between two visits to the picture.
  static constexpr std::uint32_t kBandRows = 32;

  // A decoded image of part or all of a tile, of which drawn goes into the
  // picture.
  struct Band {
    TileDecoder* decoder;
    const Slot* slot;
    const std::uint8_t* pixels;
    platform::JpegArea decoded;  // within the tile
    platform::JpegArea drawn;    // within decoded
  };

  // With frameLock held: whether a tile that came before this one, not yet
  // drawn, touches any place of the grid that this one touches. Tiles at
  // other places are not waited for, and two tiles that touch a place in
  // turn use its record in turn.
  bool waitsForEarlier(std::size_t sequence) const {
    const Cells tile = cellsOf(slots[sequence % slots.size()]);
    for (std::size_t earlier = drawn; earlier < sequence; ++earlier) {
      const Slot& slot = slots[earlier % slots.size()];
      if (slot.done) continue;
      const Cells other = cellsOf(slot);
      if (other.left <= tile.right && tile.left <= other.right && other.top <= tile.bottom && tile.top <= other.bottom)
        return true;
    }
    return false;
  }

  // With frameLock held: copies rows of pixels into the picture at (x, y) of a tile.
  void copyRows(const Slot& slot, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t rows,
                const std::uint8_t* pixels, std::size_t pixelsStride) {
    const std::size_t stride = std::size_t(handle.pictureWidth) * 4;
    std::uint8_t* target = handle.picturePixels.data() + (std::size_t(slot.y) + y) * stride +
                           (std::size_t(slot.x) + x) * 4;
    for (std::uint32_t line = 0; line < rows; ++line)
      std::memcpy(target + std::size_t(line) * stride, pixels + std::size_t(line) * pixelsStride,
                  std::size_t(width) * 4);
  }

  static void drawBand(void* context, std::uint32_t firstRow, std::uint32_t rows) {
    auto* band = static_cast<Band*>(context);
    const std::uint32_t top = std::max(firstRow, band->drawn.y);
    const std::uint32_t bottom = std::min(firstRow + rows, band->drawn.y + band->drawn.height);
    if (top >= bottom) return;
    const std::size_t stride = std::size_t(band->decoded.width) * 4;
    std::lock_guard guard(band->decoder->handle.frameLock);
    band->decoder->copyRows(*band->slot, band->decoded.x + band->drawn.x, band->decoded.y + top, band->drawn.width,
                            bottom - top, band->pixels + (top - firstRow) * stride + std::size_t(band->drawn.x) * 4,
                            stride);
  }

  // Every place the tile touches stops being known; the one it lies at,
  // when it lies at one, is returned with whether its file was shown.
  Place* takePlace(const Slot& slot, bool& shown) {
    const Cells cells = cellsOf(slot);
    Place* own = nullptr;
    shown = false;
    for (std::uint32_t row = cells.top; row <= cells.bottom; ++row)
      for (std::uint32_t column = cells.left; column <= cells.right && column < placeColumns; ++column) {
        const std::size_t index = std::size_t(row) * placeColumns + column;
        if (index >= places.size()) continue;
        if (std::uint32_t(slot.x) == column * kTileSide && std::uint32_t(slot.y) == row * kTileSide) {
          own = &places[index];
          shown = own->shown;
        }
        places[index].shown = false;
      }
    return own;
  }

  void decodeJpeg(Slot& slot, Place* place, bool shown) {
    thread_local std::vector<std::uint8_t> bandPixels;
    thread_local platform::JpegRestarts layout;
    thread_local std::vector<std::uint8_t> part;
    bandPixels.resize(std::size_t(kTileSide) * kBandRows * 4);
    const platform::JpegArea tile{0, 0, slot.width, slot.height};
    Band band{this, &slot, bandPixels.data(), tile, tile};
    // Files of older hosts, without a restart after every MCU, are decoded
    // whole each time, as are tiles off the grid. The size was checked
    // against the picture as the header reader saw it, so a file whose frame
    // says otherwise is never cut.
    const bool known = place != nullptr && platform::readJpegRestarts(slot.file.data(), slot.file.size(), layout) &&
                       layout.width == slot.width && layout.height == slot.height;
    platform::JpegChange change = platform::JpegChange::whole;
    if (known && shown)
      change = platform::cutJpegChanges(place->file.data(), place->layout, slot.file.data(), layout, part,
                                        band.decoded, band.drawn);
    bool decoded = true;
    if (change == platform::JpegChange::whole) {
      const platform::ImageHeader header{slot.kind, slot.width, slot.height};
      decoded = platform::decodeJpegBands(slot.file.data(), slot.file.size(), header, bandPixels.data(), kBandRows,
                                          &TileDecoder::drawBand, &band);
    } else if (change == platform::JpegChange::part) {
      const platform::ImageHeader header{slot.kind, band.decoded.width, band.decoded.height};
      decoded = platform::decodeJpegBands(part.data(), part.size(), header, bandPixels.data(), kBandRows,
                                          &TileDecoder::drawBand, &band);
    }
    if (!decoded) throw std::runtime_error("Görüntü çözülemedi.");
    if (known) {
      // The place keeps this file; its old buffers go back to the slot and
      // this thread, so a steady stream allocates nothing.
      std::swap(place->file, slot.file);
      std::swap(place->layout, layout);
      place->shown = true;
    }
  }

  void decodeInto(Slot& slot) {
    // Every tile before this one that touches the same places is drawn, and
    // none after it touches them until it is: their records are this tile's.
    bool shown = false;
    Place* place = takePlace(slot, shown);
    if (slot.kind == platform::ImageKind::jpeg) {
      decodeJpeg(slot, place, shown);
      return;
    }
    // Other kinds are decoded whole, into a picture each thread keeps.
    thread_local Picture image;
    decodeImage(slot.file.data(), slot.file.size(), slot.width, slot.height, image);
    std::lock_guard guard(handle.frameLock);
    copyRows(slot, 0, 0, slot.width, slot.height, image.pixels.data(), std::size_t(slot.width) * 4);
  }

  void decode(std::size_t sequence) {
    Slot& slot = slots[sequence % slots.size()];
    {
      // Every tile before this one was taken already (pieces run in the order
      // posted), so the one waited for is being decoded and ends.
      std::unique_lock guard(handle.frameLock);
      tileDone.wait(guard, [&] { return !waitsForEarlier(sequence); });
    }
    std::string error;
    try {
      decodeInto(slot);
    } catch (...) {
      // A decoding thread's failure ends the connection below, never the process.
      error = currentFailureText();
      if (error.empty()) error = "Görüntü geçersiz.";
    }
    bool first = false;
    {
      std::lock_guard guard(handle.frameLock);
      slot.done = true;
      while (drawn < added && slots[drawn % slots.size()].done) ++drawn;
      if (!error.empty() && failure.empty()) {
        failure = error;
        first = true;
      }
    }
    tileDone.notify_all();
    // The reader may be waiting for the next packet, not for this tile: the
    // connection ends here, with the decoding failure as its reason.
    if (first && handle.wire) handle.wire->closeWith(error);
  }

  Handle& handle;
  std::vector<Slot> slots;  // a ring: tile number n lives in slots[n % size]
  Bytes incomingFile;
  // Guarded by frameLock, as is the picture the tiles are drawn into.
  std::size_t added = 0;
  std::size_t drawn = 0;  // every tile before this one is drawn
  std::string failure;
  std::condition_variable tileDone;  // a tile was drawn, or failed
  // Used by one tile at a time: by the tiles at a place in their order.
  std::vector<Place> places;  // row by row over the picture's grid
  std::uint32_t placeColumns = 0;
  TileWorkers workers;  // last: its threads end before the slots go
};

namespace {

bool carriesMeetingRoom(const nlohmann::json& packet) {
  const auto room = packet.find("Room");
  return room != packet.end() && room->is_string() && isMeetingRoom(room->get_ref<const std::string&>());
}

// A size or place the host sent: the whole number, or -1 (refused by every
// caller) for one that is not a number or lies beyond 2^53 either way. Read
// straight into an integer, a larger number would be undefined behaviour.
std::int64_t wholeNumber(const nlohmann::json& packet, const char* key) {
  constexpr std::int64_t kLargest = std::int64_t(1) << 53;
  const auto it = packet.find(key);
  if (it == packet.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() <= std::uint64_t(kLargest) ? it->get<std::int64_t>() : -1;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float() && std::abs(it->get<double>()) <= double(kLargest)) return std::int64_t(it->get<double>());
  return -1;
}

// The packet's "Data" text, read where it lies: a tile's is large.
std::string_view dataText(const nlohmann::json& packet) {
  const auto data = packet.find("Data");
  if (data == packet.end()) return {};
  if (!data->is_string()) throw std::runtime_error("Görüntü geçersiz.");
  return data->get_ref<const std::string&>();
}

const char* const kInvalidPacket = "Paket geçersiz.";
const char* const kInvalidSound = "Ses paketi geçersiz.";

// Tiles still being decoded belong to the picture as it is: they are drawn
// before the picture changes size or is replaced.
void finishTiles(Handle& handle) {
  if (handle.tileDecoder) handle.tileDecoder->finish();
}

void frameStart(Handle& handle, const nlohmann::json& packet) {
  finishTiles(handle);
  std::string monitor = strictText(packet, "Monitor", kInvalidPacket);
  const std::int64_t w = wholeNumber(packet, "X"), h = wholeNumber(packet, "Y");
  std::lock_guard guard(handle.frameLock);
  // Tiles of another picture are never compared with what was drawn here.
  if (monitor != handle.pictureMonitor && handle.tileDecoder) handle.tileDecoder->forgetPlaces();
  handle.pictureMonitor = std::move(monitor);
  // Each side on its own first, so that the product cannot overflow.
  if (w <= 0 || h <= 0 || w > kMaxPicturePixels || h > kMaxPicturePixels || w * h > kMaxPicturePixels)
    throw std::runtime_error("Ekran boyutu geçersiz.");
  if (w != handle.pictureWidth || h != handle.pictureHeight) {
    handle.pictureWidth = static_cast<std::int32_t>(w);
    handle.pictureHeight = static_cast<std::int32_t>(h);
    handle.picturePixels.assign(std::size_t(w) * std::size_t(h) * 4, 0);
    if (handle.tileDecoder) handle.tileDecoder->forgetPlaces();
  }
}

void drawTile(Handle& handle, const nlohmann::json& packet) {
  if (!handle.tileDecoder) handle.tileDecoder = std::make_shared<TileDecoder>(handle);
  TileDecoder& decoder = *handle.tileDecoder;
  Bytes& file = decoder.incoming();
  base64Decode(dataText(packet), file);
  const std::int64_t x = wholeNumber(packet, "X"), y = wholeNumber(packet, "Y");
  // Only the reader thread changes the picture's size, so it reads it here
  // without the lock. The announced size is checked against the room left in
  // the picture before anything is decoded, so a hostile host cannot make
  // this side allocate more than one tile per decoding thread.
  const std::int64_t width = handle.pictureWidth, height = handle.pictureHeight;
  const auto header = platform::readImageHeader(file.data(), file.size());
  if (!header || header->width < 1 || header->height < 1) throw std::runtime_error("Görüntü geçersiz.");
  // The room left is compared, not the tile's far edge: x + width can overflow.
  if (x < 0 || y < 0 || x > width - std::int64_t(header->width) || y > height - std::int64_t(header->height) ||
      header->width > kTileSide || header->height > kTileSide)
    throw std::runtime_error("Ekran parçası geçersiz.");
  decoder.add(*header, std::int32_t(x), std::int32_t(y));
}

void wholeFrame(Handle& handle, const nlohmann::json& packet) {
  finishTiles(handle);
  const Bytes file = base64Decode(dataText(packet));
  Picture picture;
  decodeImage(file.data(), file.size(), UINT32_MAX, UINT32_MAX, picture);
  std::lock_guard guard(handle.frameLock);
  handle.pictureWidth = picture.width;
  handle.pictureHeight = picture.height;
  handle.picturePixels.swap(picture.pixels);
  if (handle.tileDecoder) handle.tileDecoder->forgetPlaces();
}

void emitFrame(Handle& handle) {
  std::string monitor;
  {
    std::lock_guard guard(handle.frameLock);
    monitor = handle.pictureMonitor;
  }
  handle.emit({{"Kind", "frame"}, {"Monitor", monitor}});
}

}  // namespace

void onViewerPacket(Handle& handle, const nlohmann::json& packet) {
  const std::string kind = textField(packet, "Kind");
  if (kind == "tile") {
    drawTile(handle, packet);
  } else if (kind == "frame-start") {
    frameStart(handle, packet);
  } else if (kind == "frame-end") {
    // The event promises a whole picture: every tile of it is drawn first.
    finishTiles(handle);
    emitFrame(handle);
  } else if (kind == "frame") {
    wholeFrame(handle, packet);
    emitFrame(handle);
  } else if (kind == "audio") {
    if (handle.audio) handle.audio->play(packet);
    handle.emit({{"Kind", "audio-level"},
                 {"Source", strictText(packet, "Source", kInvalidSound)},
                 {"Level", strictNumber(packet, "Level", 0.0, kInvalidSound)},
                 {"Local", false}});
  } else if (kind == "audio-error") {
    nlohmann::json event = packet;
    event["Local"] = false;
    handle.emit(event);
  } else if (kind == "media-invite") {
    // The room goes on to the meeting page: only a well-formed one is passed.
    if (carriesMeetingRoom(packet)) handle.emit(packet);
  }
}

void onViewerClosed(Handle& handle) {
  // Runs on the reader thread as it ends, so no decoding thread touches the
  // wire or the picture once the handle lets go of them.
  if (handle.tileDecoder) handle.tileDecoder->stop();
  handle.emit({{"Kind", "closed"}, {"Text", handle.wire ? handle.wire->closeReason() : std::string()}});
}

nlohmann::json viewerRequest(Handle& handle, const nlohmann::json& request) {
  // Only a text that is not JSON at all is answered with the JSON library's
  // own (English) words.
  if (!request.is_object()) throw std::runtime_error("İstek bir JSON nesnesi olmalı.");
  const std::string kind = strictText(request, "Kind");
  if (kind == "input" || kind == "monitor" || kind == "quality") {
    handle.wire->send(request);
    return nlohmann::json::object();
  }
  if (kind == "disconnect") {
    handle.cancel.store(true);
    handle.wire->close();
    return nlohmann::json::object();
  }
  if (kind == "audio-options") return applyAudioOptions(handle, request);
  std::lock_guard guard(handle.transferLock);
  return handle.wire->request(request);
}

}  // namespace hv
