// The viewer's pictures from the host: a "frame-start" naming the picture's
// size, a "tile" carrying a PNG or JPEG file for a place in it, and
// "frame-end"; or one whole "frame". The header checks (sizes against the
// room left in the picture) and the PNG and JPEG decoders see the file as it
// came, truncated or corrupt.
//
// Input: mode byte, picture width and height (2 bytes each), tile x and y
// (2 bytes each), then the image file.
#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>

#include "base/utilities.h"
#include "platform/image_codec.h"
#include "session/handle.h"
#include "session/viewer.h"

namespace {

std::uint32_t read16(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 8) | p[1]; }

// False when the packet is refused: the wire's reader would end the
// connection with the text.
bool deliver(hv::Handle& handle, const nlohmann::json& packet) {
  try {
    hv::onViewerPacket(handle, packet);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool pinToOneProcessor(const cpu_set_t& all) {
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &all)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
  }
  return false;
}

// One connection's picture and decoding threads, kept from input to input as
// a connection keeps them from frame to frame, until a packet is refused.
hv::Handle* connection = new hv::Handle();  // lives until the process ends

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  const std::uint8_t mode = data[0];
  const std::string file = hv::base64Encode(data + 9, size - 9);
  hv::Handle& handle = *connection;
  // A connection makes its decoding threads with its first tile, and a
  // refused input ends the connection: three threads started and ended per
  // such input were most of the run's time (thread set-up under the
  // sanitizers reads the process's memory map). The decoder is made as on
  // a single processor, the reader's thread decoding every tile itself;
  // the processor is held only while it is made.
  cpu_set_t all;
  const bool pinned = !handle.tileDecoder && sched_getaffinity(0, sizeof all, &all) == 0 && pinToOneProcessor(all);
  bool accepted = true;
  if ((mode & 7) == 7) {
    // A whole picture without tiles. One that announces more than 1 Mi
    // pixels is skipped: the viewer clears the whole picture before decoding
    // (up to 400 MB), which would spend the run on memset; the unit tests
    // cover the size limits.
    const auto header = hv::platform::readImageHeader(data + 9, size - 9);
    if (header && std::uint64_t(header->width) * header->height > (1u << 20)) return 0;
    accepted = deliver(handle, {{"Kind", "frame"}, {"Data", file}});
  } else {
    // Picture sizes up to 511 pixels a side (a tile nearly as large as a
    // host sends, or several smaller ones side by side; and pictures quick
    // to clear, their buffers made afresh whenever the size changes);
    // tiles placed anywhere, also beyond the
    // picture, at negative places and at huge ones.
    const std::int64_t width = read16(data + 1) & 0x1FF, height = read16(data + 3) & 0x1FF;
    std::int64_t x = read16(data + 5), y = read16(data + 7);
    if (mode & 16) x = -x;
    if (mode & 32) y = INT64_MAX - y;
    nlohmann::json start = {{"Kind", "frame-start"}, {"X", width}, {"Y", height}, {"Monitor", "SYN-1"}};
    nlohmann::json tile = {{"Kind", "tile"}, {"X", x}, {"Y", y}, {"Data", file}};
    if (mode & 8) {
      // Numbers as a host may also write them: fractions and beyond any integer.
      start["X"] = double(width);
      start["Y"] = double(height) + 0.25;
      tile["X"] = double(x) + 0.5;
      if (mode & 32) tile["Y"] = double(read16(data + 7) + 1) * 1e300;
    }
    accepted = deliver(handle, start);
    const int tiles = 1 + ((mode >> 6) & 3);  // the same file several times in one frame
    for (int i = 0; i < tiles && accepted; ++i) accepted = deliver(handle, tile);
    if (accepted) accepted = deliver(handle, {{"Kind", "frame-end"}});
  }
  if (pinned) sched_setaffinity(0, sizeof all, &all);
  if (!accepted) {
    // The connection ends; the next input is the next connection's. Its
    // record starts as a new one would (no decoding threads, no picture
    // size, so its first frame-start clears the picture), but keeps the
    // picture's memory: a fresh buffer of up to a megabyte per refused
    // input, mapped, zeroed and unmapped again, was most of the run's time.
    hv::onViewerClosed(handle);
    handle.tileDecoder.reset();
    handle.pictureWidth = 0;
    handle.pictureHeight = 0;
    handle.pictureMonitor.clear();
  }
  return 0;
}
