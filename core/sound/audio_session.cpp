#include "sound/audio_session.h"

#include <pthread.h>

#include <stdexcept>
#include <string>

#include "base/thread_entry.h"
#include "base/utilities.h"
#include "session/wire.h"
#include "sound/mulaw.h"
#include "sound/packet_encoder.h"
#include "sound/sound_device.h"

namespace hv {
namespace {

const char* const kSourceNames[2] = {"microphone", "desktop"};
const char* const kThreadNames[2] = {"hv-sound-mic", "hv-sound-desk"};
constexpr std::size_t kMaxDataText = 1024;
// At most 8 packets (160 ms) wait for the device per source.
constexpr std::size_t kQueuedSamples = 8 * kPacketSamples;

const char* const kInvalidPacket = "Ses paketi geçersiz.";

std::string deviceUnavailable(int code) {
  return "Ses aygıtı veya mikrofon izni kullanılamıyor · " + std::to_string(code);
}

// A text field of a received packet; empty when absent, refused when it is
// anything but text.
const std::string& textField(const nlohmann::json& packet, const char* key) {
  static const std::string empty;
  const auto found = packet.find(key);
  if (found == packet.end()) return empty;
  if (!found->is_string()) throw std::runtime_error(kInvalidPacket);
  return found->get_ref<const std::string&>();
}

}  // namespace

void sendSound(const std::shared_ptr<Wire>& wire, const nlohmann::json& packet) {
  if (!wire) return;
  try {
    wire->send(packet);
  } catch (const std::exception&) {
    if (!wire->closed.load()) throw;
  }
}

AudioSession::AudioSession(Sink onMessage) : sink(std::move(onMessage)) {}

AudioSession::~AudioSession() { close(); }

void AudioSession::set(bool microphone, bool desktop, bool play) {
  std::lock_guard guard(sessionLock);
  if (closed) return;
  playback.store(play);
  setCapture(0, microphone);
  setCapture(1, desktop);
  if (!play)
    for (auto& player : players) closePlayer(player);
}

void AudioSession::close() {
  std::lock_guard guard(sessionLock);
  if (closed) return;
  closed = true;
  playback.store(false);
  setCapture(0, false);
  setCapture(1, false);
  // A source that failed on its own left its ended thread in the slot.
  for (auto& source : sources)
    if (source.thread.joinable()) source.thread.join();
  for (auto& player : players) closePlayer(player);
}

void AudioSession::setCapture(int index, bool on) {
  Source& source = sources[index];
  // A running source is not restarted.
  if (on == source.capturing.load() && (!on || source.thread.joinable())) return;
  source.capturing.store(false);
  {
    std::lock_guard guard(source.streamLock);
    if (source.live) source.live->interrupt();
  }
  if (source.thread.joinable()) source.thread.join();
  source.capturing.store(on);
  if (on) {
    source.thread = std::thread([this, index] { captureLoop(index); });
    pthread_setname_np(source.thread.native_handle(), kThreadNames[index]);
  }
}

void AudioSession::captureLoop(int index) {
  Source& source = sources[index];
  std::string failure;
  try {
    std::unique_ptr<platform::CaptureStream> stream;
    try {
      stream = platform::openCapture(index == 0 ? platform::SoundSource::Microphone : platform::SoundSource::Desktop);
    } catch (const platform::SoundFailure& reason) {
      throw std::runtime_error(deviceUnavailable(reason.code));
    }
    {
      std::lock_guard guard(source.streamLock);
      source.live = stream.get();
    }
    struct Unpublish {
      Source& source;
      ~Unpublish() {
        std::lock_guard guard(source.streamLock);
        source.live = nullptr;
      }
    } unpublish{source};
    PacketEncoder encoder(stream->format(), [&](const std::uint8_t* mulaw, double level) {
      if (!source.capturing.load()) return;
      sink({{"Kind", "audio"},
            {"Source", kSourceNames[index]},
            {"Data", base64Encode(mulaw, kPacketSamples)},
            {"Level", level}});
    });
    while (source.capturing.load()) {
      const void* data = nullptr;
      std::size_t frames = 0;
      bool silent = false;
      try {
        if (!stream->next(data, frames, silent)) continue;
      } catch (const platform::SoundFailure& reason) {
        throw std::runtime_error(deviceUnavailable(reason.code));
      }
      // The block goes back to the device whatever the sink did with it.
      try {
        encoder.add(data, frames, silent);
      } catch (...) {
        stream->release();
        throw;
      }
      stream->release();
    }
    return;
  } catch (...) {
    // Whatever it was, it ends here, on this thread's own way of failing.
    failure = currentFailureText();
  }
  // Failed: the source stays off until set() turns it on again.
  source.capturing.store(false);
  try {
    sink({{"Kind", "audio-error"}, {"Text", failure}, {"Source", kSourceNames[index]}});
  } catch (...) {
  }
}

void AudioSession::play(const nlohmann::json& packet) {
  if (!playback.load()) return;
  const std::string& source = textField(packet, "Source");
  const std::string& data = textField(packet, "Data");
  if (data.size() > kMaxDataText || (source != kSourceNames[0] && source != kSourceNames[1]))
    throw std::runtime_error(kInvalidPacket);
  const Bytes mulaw = base64Decode(data);
  if (mulaw.empty() || mulaw.size() > kPacketSamples) throw std::runtime_error(kInvalidPacket);
  Player& player = players[source == kSourceNames[0] ? 0 : 1];
  std::string failure;
  {
    std::lock_guard guard(player.lock);
    if (!playback.load()) return;  // turned off while this packet waited
    player.samples.resize(mulaw.size());
    for (std::size_t i = 0; i < mulaw.size(); ++i) player.samples[i] = decodeMuLaw(mulaw[i]);
    const bool opening = !player.stream;
    try {
      if (opening) player.stream = platform::openPlayback(kQueuedSamples);
      // A full queue drops the packet rather than delay what follows.
      player.stream->write(player.samples.data(), player.samples.size());
    } catch (const std::exception&) {
      player.stream.reset();
      failure = opening ? "Ses çıkışı açılamadı." : "Ses oynatılamadı.";
    }
  }
  // Without an output the session goes on silent: playback turns off, and
  // the failure is told once instead of with every packet.
  if (!failure.empty() && playback.exchange(false))
    sink({{"Kind", "audio-error"}, {"Text", failure}, {"Source", "playback"}});
}

void AudioSession::closePlayer(Player& player) {
  std::lock_guard guard(player.lock);
  player.stream.reset();
}

}  // namespace hv
