#pragma once
// Turns a capture device's frames into sound packets: one frame in every
// rate/16000 is kept (no filter, so the cost per frame stays constant), its
// channels are averaged to one value in -1..1, coded as µ-law, and every 320
// samples (20 ms) make one packet with the level of those samples.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace hv {

enum class SampleKind { Float32, Int16, Int24, Int32 };

struct CaptureFormat {
  SampleKind kind = SampleKind::Float32;
  std::uint32_t channels = 0;
  std::uint32_t rate = 0;
  std::size_t bytesPerFrame() const;
};

constexpr std::size_t kPacketSamples = 320;
constexpr std::uint32_t kPacketRate = 16000;

class PacketEncoder {
 public:
  // Packet: 320 µ-law bytes and min(3 × RMS, 1) over their samples.
  using Packet = std::function<void(const std::uint8_t* mulaw, double level)>;
  // Throws "Ses aygıtının biçimi desteklenmiyor." for no channels or no rate.
  PacketEncoder(CaptureFormat format, Packet onPacket);

  // frames of interleaved samples, little-endian; silent: the device marked
  // them as silence (data may then be null).
  void add(const void* data, std::size_t frames, bool silent);

 private:
  float frameValue(const std::uint8_t* frame) const;
  void take(float value);

  CaptureFormat format;
  std::size_t frameBytes;
  Packet onPacket;
  std::uint8_t buffer[kPacketSamples];
  std::size_t filled = 0;
  double sumOfSquares = 0;
  std::uint64_t accumulator = 0;
};

}  // namespace hv
