// The session channel's packet reader: the bytes a peer sends inside TLS,
// read as packets of a 4-byte big-endian length and JSON text until the
// stream ends or a packet is refused. The first byte picks how the bytes are
// cut into TLS records, so that headers and bodies also arrive split across
// records and several packets arrive in one record, and whether the reader
// is the host's before a welcome, which takes only small packets.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "memory_channel.h"

namespace {

hv::fuzz::MemoryChannel& channel() {
  static hv::fuzz::MemoryChannel made(hv::fuzz::fuzzIdentity());
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  channel();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr std::size_t kRecords[8] = {16384, 16384, 1, 2, 3, 5, 64, 1000};
  const std::size_t body = size - 1;
  // Small records cost a TLS record each; at most about 64 of them per input.
  const std::size_t record = std::max(kRecords[data[0] & 7], body / 64);
  auto& pair = channel();
  pair.server->largestBeforeWelcome = (data[0] & 8) != 0 ? hv::kMaxUnwelcomedPacket : hv::kMaxPacket;
  pair.sendFromClient(data + 1, body, record);
  // A peer may send any number of packets; the stream is bounded by the input.
  for (std::size_t i = 0; i <= body; ++i) {
    try {
      pair.server->readPacket();
    } catch (const std::exception&) {
      break;
    }
  }
  pair.drainServer();
  return 0;
}
