// Playback of 16 kHz mono 16-bit samples on the default sink. The stream's
// target length is the bound on queued sound: a packet that does not fit is
// refused instead of growing the delay.
#include <cstring>

#include "sound/pulse_client.h"
#include "sound/sound_device.h"

namespace hv::platform {
namespace {

constexpr std::uint32_t kPacketBytes = 640;  // 20 ms

class PulsePlayback final : public PlaybackStream {
 public:
  explicit PulsePlayback(std::size_t maxSamples) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
    stream = pulse().stream_new(client.context, "Halvio", &spec, nullptr);
    if (stream == nullptr) client.fail("stream");
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xFF, sizeof attributes);
    attributes.maxlength = std::uint32_t(maxSamples * 2);
    attributes.tlength = std::uint32_t(maxSamples * 2);
    // Sound starts with the first packet, as a device written to directly
    // would; waiting for more would only add delay.
    attributes.prebuf = kPacketBytes;
    attributes.minreq = kPacketBytes;
    client.connected(stream, pulse().stream_connect_playback(stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY,
                                                             nullptr, nullptr));
  }

  ~PulsePlayback() override {
    pulse().stream_disconnect(stream);
    pulse().stream_unref(stream);
  }

  bool write(const std::int16_t* samples, std::size_t count) override {
    // What the server said since the last packet is taken in after each
    // packet goes out, so the room known here is at most 20 ms old; when it
    // looks full, the server's latest word is taken in first.
    client.check(stream);
    const std::size_t bytes = count * 2;
    if (room() < bytes) {
      client.pump();
      client.check(stream);
      if (room() < bytes) return false;
    }
    if (pulse().stream_write(stream, samples, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) client.fail("write");
    client.pump();  // sends it now rather than with the next packet
    return true;
  }

 private:
  std::size_t room() {
    const std::size_t writable = pulse().stream_writable_size(stream);
    if (writable == std::size_t(-1)) client.fail("write");
    return writable;
  }

  PulseClient client;
  pa_stream* stream = nullptr;
};

}  // namespace

std::unique_ptr<PlaybackStream> openPlayback(std::size_t maxSamples) {
  return std::make_unique<PulsePlayback>(maxSamples);
}

}  // namespace hv::platform
