/*
 * Captures a monitor into a BGRA Picture, scaled down to a requested width, compresses rectangles
 * of a picture to PNG or JPEG, and decodes such files back once their header passes the size
 * limits. Capturer keeps its grabber and its unscaled buffer from call to call, and captureArea
 * depends on an earlier capture, because only capture opens the grabber. TileEncoder posts tile
 * indices to its workers. Each worker encodes a tile either through the kept PNG or JPEG encoder,
 * given the rows or blocks that may have changed, or from scratch. It then stores the Base64 text,
 * or the exception caught, in the tile, and finish rethrows that exception on the caller's thread.
 */
#include "session/picture.h"

#include <cstring>
#include <stdexcept>

#include "base/utilities.h"
#include "platform/image_codec.h"
#include "session/monitors.h"

namespace hv {

void Capturer::capture(std::int32_t targetWidth, bool paintPointer, const std::string& monitorId, Picture& picture) {
  const platform::Rect rect = findMonitor(monitorId);
  const std::int64_t w = rect.width(), h = rect.height();
  if (w <= 0 || h <= 0 || w * h > kMaxPicturePixels) throw std::runtime_error("Ekran boyutu desteklenmiyor.");
  // The monitor's own width is used when targetWidth is zero or negative; otherwise the smaller of
  // the two, so a picture is never scaled up. On a 2560-wide monitor, a target of 1280 gives 1280
  // and a target of 4000 gives 2560.
  const auto outWidth = static_cast<std::uint32_t>(targetWidth <= 0 ? w : std::min<std::int64_t>(w, targetWidth));
  // The height keeps the aspect ratio and rounds down: 1280 * 1440 / 2560 = 720. A very wide,
  // short monitor can round to 0, which the next line raises to 1.
  std::uint32_t outHeight = static_cast<std::uint32_t>(std::uint32_t(outWidth * std::uint32_t(h)) / std::uint32_t(w));
  if (outHeight == 0) outHeight = 1;
  // The grabber is opened on the first capture and then kept, which is why captureArea refuses to
  // run before a capture.
  if (!grabber) grabber = platform::desktop()->openGrabber();
  picture.width = static_cast<std::int32_t>(outWidth);
  picture.height = static_cast<std::int32_t>(outHeight);
  picture.pixels.resize(std::size_t(outWidth) * outHeight * 4);
  from = rect;
  // Cleared first so that a grab that throws leaves plain() reporting a picture that cannot be
  // patched part by part.
  unchanged = false;  // until the capture is done
  // At full width the grabber writes straight into the picture, and the result counts as plain
  // only when no pointer was painted in.
  if (outWidth == w) {
    grabber->grab(rect, paintPointer, picture.pixels.data());
    unchanged = !paintPointer;
    return;
  }
  // Otherwise the full-size frame goes into the member buffer, which is reused across captures. It
  // is then scaled bicubically into the picture, and a scaled picture is never plain.
  unscaled.resize(std::size_t(w) * std::size_t(h) * 4);
  grabber->grab(rect, paintPointer, unscaled.data());
  platform::scaleBicubic(unscaled.data(), std::uint32_t(w), std::uint32_t(h), picture.pixels.data(), outWidth,
                         outHeight);
}

void Capturer::captureArea(const platform::Rect& area, std::uint8_t* out) {
  if (!grabber) throw std::logic_error("Capturer: a part before the whole");
  grabber->grab(area, false, out);
}

// A one-shot capture: its own Capturer opens a grabber for this single picture.
Picture captureMonitor(std::int32_t targetWidth, bool paintPointer, const std::string& monitorId) {
  Capturer capturer;
  Picture picture;
  capturer.capture(targetWidth, paintPointer, monitorId, picture);
  return picture;
}

namespace {

// The first pixel of a rectangle that must lie inside the picture.
const std::uint8_t* rectangleStart(const Picture& picture, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                   std::uint32_t height) {
  // The sums are taken in 64 bits so that x + width cannot wrap around and pass the check. An
  // empty rectangle is refused as well.
  if (width == 0 || height == 0 || std::uint64_t(x) + width > std::uint64_t(picture.width) ||
      std::uint64_t(y) + height > std::uint64_t(picture.height))
    throw std::runtime_error("Görüntü sıkıştırılamadı.");
  // For a picture 100 pixels wide, (x, y) = (10, 2) starts at 2 * 400 + 10 * 4 = 840 bytes.
  return picture.pixels.data() + std::size_t(y) * std::size_t(picture.width) * 4 + std::size_t(x) * 4;
}

}  // namespace

void encodeImage(const Picture& picture, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                 bool png, int quality, std::vector<std::uint8_t>& out) {
  // The stride is a row of the whole picture, so the codec steps over the pixels outside the
  // rectangle from one of its rows to the next.
  const std::size_t stride = std::size_t(picture.width) * 4;
  const std::uint8_t* origin = rectangleStart(picture, x, y, width, height);
  const bool encoded = png ? platform::encodePng(origin, stride, width, height, out)
                           : platform::encodeJpeg(origin, stride, width, height, quality, out);
  if (!encoded) throw std::runtime_error("Görüntü sıkıştırılamadı.");
}

std::vector<std::uint8_t> encodeImage(const Picture& picture, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                      std::uint32_t height, bool png, int quality) {
  std::vector<std::uint8_t> out;
  encodeImage(picture, x, y, width, height, png, quality, out);
  return out;
}

// Each posted index runs encode on a worker. The lambda captures this, which is why workers is
// declared last and its threads end before the tiles are destroyed.
TileEncoder::TileEncoder(unsigned threads) : workers(threads, [this](std::size_t index) { encode(index); }) {}

void TileEncoder::begin(const Picture& picture, bool png, int quality, std::size_t capacity) {
  this->picture = &picture;
  this->png = png;
  this->quality = quality;
  // The vector only grows, and only here between batches, because workers hold references into it
  // while a batch runs.
  if (tiles.size() < capacity) tiles.resize(capacity);
  count = 0;
}

void TileEncoder::add(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                      platform::PngBands* kept, const std::uint64_t* changedRows, platform::JpegBlocks* keptJpeg,
                      const std::uint32_t* changedBlocks) {
  if (count == tiles.size()) throw std::logic_error("TileEncoder: more tiles than announced");
  EncodedTile& tile = tiles[count];
  tile.x = x;
  tile.y = y;
  tile.width = width;
  tile.height = height;
  tile.failure = nullptr;
  tile.kept = kept;
  tile.changedRows = changedRows;
  tile.keptJpeg = keptJpeg;
  tile.changedBlocks = changedBlocks;
  // The index is posted by value, so the worker starts on this tile at once while the caller keeps
  // filling later slots.
  workers.post(count++);
}

void TileEncoder::finish() {
  // Waits for every posted tile. Only the first failure, in the order tiles were added, is
  // rethrown; failures of later tiles are dropped.
  workers.finish();
  for (std::size_t i = 0; i < count; ++i)
    if (tiles[i].failure) std::rethrow_exception(tiles[i].failure);
}

void TileEncoder::encode(std::size_t index) {
  EncodedTile& tile = tiles[index];
  try {
    // The file is only a step on the way to its text: one buffer per thread
    // keeps its capacity from tile to tile.
    thread_local std::vector<std::uint8_t> file;
    // The kept encoder is used only for the format in effect. A tile without one, or with only the
    // other format's, is encoded whole.
    if ((png && tile.kept != nullptr) || (!png && tile.keptJpeg != nullptr)) {
      const std::uint8_t* origin = rectangleStart(*picture, std::uint32_t(tile.x), std::uint32_t(tile.y),
                                                  std::uint32_t(tile.width), std::uint32_t(tile.height));
      const std::size_t stride = std::size_t(picture->width) * 4;
      const auto width = std::uint32_t(tile.width), height = std::uint32_t(tile.height);
      if (!(png ? tile.kept->encode(origin, stride, width, height, tile.changedRows, file)
                : tile.keptJpeg->encode(origin, stride, width, height, quality, tile.changedBlocks, file)))
        throw std::runtime_error("Görüntü sıkıştırılamadı.");
    } else {
      encodeImage(*picture, std::uint32_t(tile.x), std::uint32_t(tile.y), std::uint32_t(tile.width),
                  std::uint32_t(tile.height), png, quality, file);
    }
    tile.text = base64Encode(file);
  } catch (...) {
    // Catches everything so that no exception escapes on a worker thread; finish raises it on the
    // caller's thread.
    tile.failure = std::current_exception();
  }
}

// The rectangle must lie inside both pictures, and the pictures must share a width, because both
// offsets come from now's stride.
bool tileChanged(const Picture& now, const Picture& before, std::int32_t x, std::int32_t y, std::int32_t width,
                 std::int32_t height) {
  const std::size_t stride = std::size_t(now.width) * 4;
  const std::size_t offset = std::size_t(y) * stride + std::size_t(x) * 4;
  for (std::int32_t row = 0; row < height; ++row)
    if (std::memcmp(now.pixels.data() + offset + std::size_t(row) * stride,
                    before.pixels.data() + offset + std::size_t(row) * stride, std::size_t(width) * 4) != 0)
      return true;
  return false;
}

void decodeImage(const std::uint8_t* data, std::size_t size, std::uint32_t maxWidth, std::uint32_t maxHeight,
                 Picture& picture) {
  // Only the header is parsed before the limits are checked, so an oversized image is refused
  // before pixels are allocated.
  const auto header = platform::readImageHeader(data, size);
  if (!header || header->width < 1 || header->height < 1 || header->width > maxWidth ||
      header->height > maxHeight ||
      // Unsigned: two 32-bit sizes from the header can overflow a signed product.
      std::uint64_t(header->width) * header->height > std::uint64_t(kMaxPicturePixels))
    throw std::runtime_error("Görüntü geçersiz.");
  picture.width = static_cast<std::int32_t>(header->width);
  picture.height = static_cast<std::int32_t>(header->height);
  picture.pixels.resize(std::size_t(header->width) * header->height * 4);
  // picture.rows is lent to the codec as scratch space, and it keeps its capacity for the next
  // tile.
  if (!platform::decodeImage(data, size, *header, picture.pixels.data(), picture.rows)) throw std::runtime_error("Görüntü çözülemedi.");
}

}  // namespace hv
