// Capture from the default source, or from the monitor of the default sink
// for desktop sound, in the device's own sample format where the packet
// encoder reads it (so its conversion is exactly the encoder's), else in
// float samples that the server converts to.
#include <cstring>
#include <string>

#include "sound/pulse_client.h"
#include "sound/sound_device.h"

namespace hv::platform {
namespace {

using namespace std::chrono_literals;

struct DeviceSpec {
  bool found = false;
  std::string name;
  pa_sample_spec spec{};
};

void onSourceInfo(pa_context*, const pa_source_info* info, int end, void* user) {
  auto* device = static_cast<DeviceSpec*>(user);
  if (end != 0 || info == nullptr || device->found) return;
  device->found = true;
  device->name = info->name;
  device->spec = info->sample_spec;
}

// The device's format when the encoder reads it as it is.
pa_sample_spec captureSpec(const pa_sample_spec& device, CaptureFormat& format) {
  pa_sample_spec spec = device;
  format.channels = device.channels;
  format.rate = device.rate;
  switch (device.format) {
    case PA_SAMPLE_S16LE:
      format.kind = SampleKind::Int16;
      break;
    case PA_SAMPLE_S24LE:
      format.kind = SampleKind::Int24;
      break;
    case PA_SAMPLE_S32LE:
      format.kind = SampleKind::Int32;
      break;
    default:
      spec.format = PA_SAMPLE_FLOAT32LE;
      format.kind = SampleKind::Float32;
      break;
  }
  return spec;
}

class PulseCapture final : public CaptureStream {
 public:
  explicit PulseCapture(SoundSource source) {
    DeviceSpec device;
    const char* name = source == SoundSource::Microphone ? "@DEFAULT_SOURCE@" : "@DEFAULT_MONITOR@";
    client.await(pulse().context_get_source_info_by_name(client.context, name, onSourceInfo, &device));
    if (!device.found) throw SoundFailure("no such source", -PA_ERR_NOENTITY);
    const pa_sample_spec spec = captureSpec(device.spec, captured);
    if (!pulse().sample_spec_valid(&spec)) throw SoundFailure("sample format", -PA_ERR_NOTSUPPORTED);
    stream = pulse().stream_new(client.context, "Halvio", &spec, nullptr);
    if (stream == nullptr) client.fail("stream");
    // Handed over in 20 ms pieces, one packet's worth: smaller pieces only
    // add wake-ups (each costs more than encoding the piece), and the
    // delay stays far below what the playback side queues. The buffer's bound is left to the server: a source
    // that delivers in bursts larger than a small bound stalls the stream.
    const auto bytesPerMs = pulse().bytes_per_second(&spec) / 1000;
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xFF, sizeof attributes);
    attributes.fragsize = std::uint32_t(bytesPerMs * 20);
    // Bound to the device it opened, as a capture endpoint is: a device that
    // goes away ends the stream and the source reports it, rather than the
    // server quietly moving it to whatever device is left.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    client.connected(stream, pulse().stream_connect_record(stream, device.name.c_str(), &attributes, flags));
  }

  ~PulseCapture() override {
    release();
    pulse().stream_disconnect(stream);
    pulse().stream_unref(stream);
  }

  CaptureFormat format() const override { return captured; }

  bool next(const void*& data, std::size_t& frames, bool& silent) override {
    for (int attempt = 0; attempt < 2; ++attempt) {
      client.check(stream);
      std::size_t bytes = 0;
      data = nullptr;
      if (pulse().stream_peek(stream, &data, &bytes) < 0) client.fail("read");
      if (bytes > 0) {
        held = true;
        silent = data == nullptr;  // a hole: the device had nothing there
        frames = bytes / captured.bytesPerFrame();
        return true;
      }
      if (attempt == 0) client.iterate(50ms);
    }
    return false;
  }

  void release() override {
    if (held) pulse().stream_drop(stream);
    held = false;
  }

  void interrupt() override { client.wake(); }

 private:
  PulseClient client;
  pa_stream* stream = nullptr;
  CaptureFormat captured;
  bool held = false;
};

}  // namespace

std::unique_ptr<CaptureStream> openCapture(SoundSource source) { return std::make_unique<PulseCapture>(source); }

}  // namespace hv::platform
