// A running connection on the viewer's side: requests to the host, and the
// host's packets turned into the picture and events.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/utilities.h"
#include "platform/image_codec.h"
#include "session/handle.h"
#include "session/meeting_room.h"
#include "session/picture.h"
#include "session/viewer.h"
#include "session/wire.h"

namespace hv {
namespace {

constexpr std::uint32_t kTileSide = 512;

bool carriesMeetingRoom(const nlohmann::json& packet) {
  const auto room = packet.find("Room");
  return room != packet.end() && room->is_string() && isMeetingRoom(room->get_ref<const std::string&>());
}

void frameStart(Handle& handle, const nlohmann::json& packet) {
  const std::string monitor = packet.value("Monitor", std::string());
  const std::int64_t w = packet.value("X", std::int64_t(0)), h = packet.value("Y", std::int64_t(0));
  {
    std::lock_guard guard(handle.frameLock);
    handle.pictureMonitor = monitor;
  }
  if (w <= 0 || h <= 0 || w * h > kMaxPicturePixels) throw std::runtime_error("Ekran boyutu geçersiz.");
  std::lock_guard guard(handle.frameLock);
  if (w != handle.pictureWidth || h != handle.pictureHeight) {
    handle.pictureWidth = static_cast<std::int32_t>(w);
    handle.pictureHeight = static_cast<std::int32_t>(h);
    handle.picturePixels.assign(std::size_t(w) * std::size_t(h) * 4, 0);
  }
}

void drawTile(Handle& handle, const nlohmann::json& packet) {
  const Bytes file = base64Decode(packet.value("Data", std::string()));
  const std::int64_t x = packet.value("X", std::int64_t(0)), y = packet.value("Y", std::int64_t(0));
  // Only the reader thread changes the picture's size, so it reads it here
  // without the lock. The announced size is checked against the room left in
  // the picture before anything is decoded, so a hostile host cannot make
  // this side allocate more than one tile.
  const std::int64_t width = handle.pictureWidth, height = handle.pictureHeight;
  const auto header = platform::readImageHeader(file.data(), file.size());
  if (!header || header->width < 1 || header->height < 1) throw std::runtime_error("Görüntü geçersiz.");
  if (x < 0 || y < 0 || x + header->width > width || y + header->height > height || header->width > kTileSide ||
      header->height > kTileSide)
    throw std::runtime_error("Ekran parçası geçersiz.");
  thread_local Picture tile;
  decodeImage(file.data(), file.size(), header->width, header->height, tile);
  const std::size_t row = std::size_t(tile.width) * 4, stride = std::size_t(width) * 4;
  std::lock_guard guard(handle.frameLock);
  std::uint8_t* target = handle.picturePixels.data() + std::size_t(y) * stride + std::size_t(x) * 4;
  for (std::int32_t line = 0; line < tile.height; ++line)
    std::memcpy(target + line * stride, tile.pixels.data() + line * row, row);
}

void wholeFrame(Handle& handle, const nlohmann::json& packet) {
  const Bytes file = base64Decode(packet.value("Data", std::string()));
  Picture picture;
  decodeImage(file.data(), file.size(), UINT32_MAX, UINT32_MAX, picture);
  std::lock_guard guard(handle.frameLock);
  handle.pictureWidth = picture.width;
  handle.pictureHeight = picture.height;
  handle.picturePixels.swap(picture.pixels);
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
  const std::string kind = packet.value("Kind", std::string());
  if (kind == "tile") {
    drawTile(handle, packet);
  } else if (kind == "frame-start") {
    frameStart(handle, packet);
  } else if (kind == "frame-end") {
    emitFrame(handle);
  } else if (kind == "frame") {
    wholeFrame(handle, packet);
    emitFrame(handle);
  } else if (kind == "audio") {
    handle.emit({{"Kind", "audio-level"},
                 {"Source", packet.value("Source", std::string())},
                 {"Level", packet.value("Level", 0.0)},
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
  handle.emit({{"Kind", "closed"}, {"Text", handle.wire ? handle.wire->closeReason() : std::string()}});
}

nlohmann::json viewerRequest(Handle& handle, const nlohmann::json& request) {
  const std::string kind = request.value("Kind", std::string());
  if (kind == "input" || kind == "monitor" || kind == "quality") {
    handle.wire->send(request);
    return nlohmann::json::object();
  }
  if (kind == "disconnect") {
    handle.cancel.store(true);
    handle.wire->close();
    return nlohmann::json::object();
  }
  if (kind == "audio-options") throw std::runtime_error("Ses oturumu hazır değil.");
  std::lock_guard guard(handle.transferLock);
  return handle.wire->request(request);
}

}  // namespace hv
