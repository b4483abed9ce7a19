#pragma once
// One connection to the PulseAudio server (PipeWire desktops serve the same
// protocol) on a main loop that its owner drives itself, so a stream needs no
// thread of its own. Never starts a server: a session without one goes on
// without sound.
#include <chrono>

#include "sound/pulse_library.h"

namespace hv::platform {

class PulseClient {
 public:
  // Connects to the server named by the environment or the client
  // configuration; throws SoundFailure when none answers in time.
  PulseClient();
  ~PulseClient();
  PulseClient(const PulseClient&) = delete;
  PulseClient& operator=(const PulseClient&) = delete;

  // Waits for the server at most timeout (or until wake()) and handles what
  // it sent.
  void iterate(std::chrono::milliseconds timeout);
  // Handles what the server sent without waiting: the server's requests and
  // our queued writes.
  void pump();
  // Runs the loop until the operation is done; throws after the time limit.
  void await(pa_operation* operation);
  // Takes the result of a pa_stream_connect_* call and runs the loop until
  // the stream is ready; on failure the stream is released and SoundFailure
  // raised.
  void connected(pa_stream* stream, int connectResult);
  // Throws when the connection or the stream has failed.
  void check(pa_stream* stream);
  void wake() { pulse().mainloop_wakeup(loop); }
  // The server's last error as a negative code.
  int errorCode() const;
  [[noreturn]] void fail(const char* what) const;

  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
};

}  // namespace hv::platform
