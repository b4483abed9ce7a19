#pragma once
// The seam between the session's sound and the system's sound server: one
// capture stream per running source and one playback stream per played
// source. Failures are raised as SoundFailure carrying the system's code.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "sound/packet_encoder.h"

namespace hv::platform {

class SoundFailure : public std::runtime_error {
 public:
  SoundFailure(const std::string& text, int code) : std::runtime_error(text), code(code) {}
  int code;
};

enum class SoundSource { Microphone, Desktop };

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // The format the frames come in: the device's own when it is one the
  // packet encoder reads, else float samples at the device's rate.
  virtual CaptureFormat format() const = 0;
  // Waits for the next block of frames, at most a fraction of a second, or
  // until interrupt(). Returns false when none came; true with frames set
  // (data null and silent set for a gap the device filled with silence).
  // The block stays valid until release().
  virtual bool next(const void*& data, std::size_t& frames, bool& silent) = 0;
  virtual void release() = 0;
  // Wakes a waiting next() from another thread.
  virtual void interrupt() = 0;
};

class PlaybackStream {
 public:
  virtual ~PlaybackStream() = default;
  // Queues 16-bit mono samples at 16 kHz without waiting for the device.
  // Returns false, queueing nothing, when the stream already holds as much
  // as it may (the caller drops the packet rather than add delay).
  virtual bool write(const std::int16_t* samples, std::size_t count) = 0;
};

// Opens the default microphone, or the monitor of the default output for
// desktop sound. Throws SoundFailure.
std::unique_ptr<CaptureStream> openCapture(SoundSource source);
// Opens a stream on the default output that holds at most maxSamples.
// Throws SoundFailure.
std::unique_ptr<PlaybackStream> openPlayback(std::size_t maxSamples);

}  // namespace hv::platform
