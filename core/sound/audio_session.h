#pragma once
// The sound of one session, on either side: a capture thread per running
// source (the microphone, the desktop's own sound) turning the device's
// frames into 20 ms packets for a sink, and playback of the other side's
// packets, one stream per source.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

namespace hv {

class Wire;

// Sends a sound packet one way. A wire closed meanwhile means the session is
// ending, which is no failure of the sound device: the packet is dropped and
// nothing is raised, so no choice of the user is switched off for it.
void sendSound(const std::shared_ptr<Wire>& wire, const nlohmann::json& packet);

namespace platform {
class CaptureStream;
class PlaybackStream;
}  // namespace platform

class AudioSession {
 public:
  // Called on the capture threads with {"Kind":"audio",...} packets and
  // {"Kind":"audio-error","Text","Source"} reports, and on the caller of
  // play() when playback fails ("Source" "playback").
  using Sink = std::function<void(const nlohmann::json&)>;

  explicit AudioSession(Sink sink);
  ~AudioSession();
  AudioSession(const AudioSession&) = delete;
  AudioSession& operator=(const AudioSession&) = delete;

  void set(bool microphone, bool desktop, bool playback);
  void stop() { set(false, false, false); }
  // Stops for good: a later set() starts nothing, so no thread outlives the
  // session the sink reports to.
  void close();
  // Plays one received packet; throws "Ses paketi geçersiz." for a malformed
  // one. Does nothing while playback is off.
  void play(const nlohmann::json& packet);

 private:
  struct Source {
    std::atomic<bool> capturing{false};
    std::thread thread;
    std::mutex streamLock;  // guards live
    platform::CaptureStream* live = nullptr;
  };
  struct Player {
    std::mutex lock;
    std::unique_ptr<platform::PlaybackStream> stream;
    std::vector<std::int16_t> samples;
  };

  void setCapture(int source, bool on);
  void captureLoop(int source);
  void closePlayer(Player& player);

  Sink sink;
  std::mutex sessionLock;  // serialises set and close
  bool closed = false;
  Source sources[2];
  std::atomic<bool> playback{false};
  Player players[2];
};

}  // namespace hv
