/*
 * Downsamples and codes captured frames. add() picks frames with a rate accumulator, frameValue()
 * averages a picked frame's channels into -1..1, and take() codes that value into the packet
 * buffer while keeping a running sum of squares for the level. The buffer, fill count and
 * accumulator carry over between add() calls, so one packet may span several device blocks.
 */
#include "sound/packet_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "sound/mulaw.h"

namespace hv {

std::size_t CaptureFormat::bytesPerFrame() const {
  // Float32 and Int32 both take 4 bytes a sample.
  const std::size_t sample = kind == SampleKind::Int16 ? 2 : kind == SampleKind::Int24 ? 3 : 4;
  return sample * channels;
}

PacketEncoder::PacketEncoder(CaptureFormat captured, Packet packet)
    : format(captured), frameBytes(captured.bytesPerFrame()), onPacket(std::move(packet)) {
  // A zero channel count or rate is refused here, because frameValue() divides by the channel
  // count and add() compares against the rate.
  if (format.channels == 0 || format.rate == 0) throw std::runtime_error("Ses aygıtının biçimi desteklenmiyor.");
}

float PacketEncoder::frameValue(const std::uint8_t* frame) const {
  double sum = 0;
  for (std::uint32_t channel = 0; channel < format.channels; ++channel) {
    switch (format.kind) {
      case SampleKind::Float32: {
        float sample;
        std::memcpy(&sample, frame + channel * 4, 4);
        // A non-finite float adds nothing to the sum but still counts in the channel average.
        if (std::isfinite(sample)) sum += sample;
        break;
      }
      case SampleKind::Int16: {
        std::int16_t sample;
        std::memcpy(&sample, frame + channel * 2, 2);
        sum += sample / 32768.0;
        break;
      }
      case SampleKind::Int24: {
        const std::uint8_t* bytes = frame + channel * 3;
        // The three bytes are placed in the top of a 32-bit word, so the signed cast sign-extends
        // them and the same divisor as Int32 applies.
        const std::uint32_t top = (std::uint32_t(bytes[0]) << 8) | (std::uint32_t(bytes[1]) << 16) |
                                  (std::uint32_t(bytes[2]) << 24);
        sum += static_cast<std::int32_t>(top) / 2147483648.0;
        break;
      }
      case SampleKind::Int32: {
        std::int32_t sample;
        std::memcpy(&sample, frame + channel * 4, 4);
        sum += sample / 2147483648.0;
        break;
      }
    }
  }
  return static_cast<float>(std::clamp(sum / format.channels, -1.0, 1.0));
}

void PacketEncoder::take(float value) {
  buffer[filled++] = encodeMuLaw(value);
  sumOfSquares += double(value) * value;
  if (filled == kPacketSamples) {
    // For example, a steady signal of 0.1 has an RMS of 0.1 and a level of 0.3, and any RMS above
    // 1/3 reads as 1.
    const double level = std::min(3.0 * std::sqrt(sumOfSquares / kPacketSamples), 1.0);
    // Emptied first, so a packet that fails in the sink leaves no half packet.
    filled = 0;
    sumOfSquares = 0;
    onPacket(buffer, level);
  }
}

void PacketEncoder::add(const void* data, std::size_t frames, bool silent) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < frames; ++i) {
    // At 48000 Hz, the accumulator rises by 16000 a frame and reaches the rate every third frame,
    // so one frame in three is kept; the remainder carries into the next call.
    accumulator += kPacketRate;
    if (accumulator < format.rate) continue;
    accumulator -= format.rate;
    // Silent blocks still advance the accumulator and give zero samples, so packets keep coming at
    // the same pace.
    take(silent || bytes == nullptr ? 0.0f : frameValue(bytes + i * frameBytes));
  }
}

}  // namespace hv
