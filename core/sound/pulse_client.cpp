/*
 * Wraps one PulseAudio main loop and context. The constructor connects within kAnswerLimit, and
 * await() and connected() drive the loop themselves through iterate() until an operation or stream
 * is done. Each failure becomes a SoundFailure carrying a negative PulseAudio error code, and
 * every path that throws frees what it created before the exception goes on.
 */
#include "sound/pulse_client.h"

#include <stdexcept>
#include <string>

#include "sound/sound_device.h"

namespace hv::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A local server answers within milliseconds; one that does not is treated as
// missing rather than holding a session's thread.
constexpr auto kAnswerLimit = 3s;

}  // namespace

PulseClient::PulseClient() {
  try {
    // pulse() is called first so that the runtime_error it raises when the library cannot be used
    // becomes a SoundFailure with a not-supported code.
    pulse();
  } catch (const std::runtime_error& unbound) {
    throw SoundFailure(unbound.what(), -PA_ERR_NOTSUPPORTED);
  }
  loop = pulse().mainloop_new();
  if (loop == nullptr) throw SoundFailure("PulseAudio main loop", -PA_ERR_INTERNAL);
  pa_proplist* properties = pulse().proplist_new();
  pulse().proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Halvio");
  pulse().proplist_sets(properties, PA_PROP_APPLICATION_ID, "com.halvio.Halvio");
  context = pulse().context_new_with_proplist(pulse().mainloop_get_api(loop), "Halvio", properties);
  pulse().proplist_free(properties);
  if (context == nullptr) {
    pulse().mainloop_free(loop);
    throw SoundFailure("PulseAudio context", -PA_ERR_INTERNAL);
  }
  try {
    // With NOAUTOSPAWN, a server that is not running is reported as a failure rather than started.
    if (pulse().context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) fail("connect");
    // Each pass waits on the loop for no longer than the time left, so connecting takes about
    // kAnswerLimit at most; a state outside the good ones ends it with the context's error.
    const auto deadline = Clock::now() + kAnswerLimit;
    for (;;) {
      const auto state = pulse().context_get_state(context);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) fail("connect");
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) throw SoundFailure("PulseAudio connect timed out", -PA_ERR_TIMEOUT);
      iterate(left);
    }
  } catch (...) {
    pulse().context_disconnect(context);
    pulse().context_unref(context);
    pulse().mainloop_free(loop);
    throw;
  }
}

PulseClient::~PulseClient() {
  pulse().context_disconnect(context);
  pulse().context_unref(context);
  pulse().mainloop_free(loop);
}

void PulseClient::iterate(std::chrono::milliseconds timeout) {
  const PulseLibrary& pa = pulse();
  // Prepare, poll and dispatch make one iteration, with the timeout given in microseconds, so 50
  // ms becomes 50000.
  if (pa.mainloop_prepare(loop, int(std::chrono::microseconds(timeout).count())) < 0 || pa.mainloop_poll(loop) < 0 ||
      pa.mainloop_dispatch(loop) < 0)
    fail("main loop");
}

void PulseClient::pump() {
  // Bounded: a server that keeps sending is handled again with the next call.
  for (int round = 0; round < 4; ++round) {
    // With block set to 0, this returns how many sources it dispatched; 0 means nothing was
    // pending.
    const int dispatched = pulse().mainloop_iterate(loop, 0, nullptr);
    if (dispatched < 0) fail("main loop");
    if (dispatched == 0) break;
  }
}

void PulseClient::await(pa_operation* operation) {
  // A null operation is reported with the context's current error.
  if (operation == nullptr) fail("operation");
  const auto deadline = Clock::now() + kAnswerLimit;
  while (pulse().operation_get_state(operation) == PA_OPERATION_RUNNING) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The operation is cancelled and released before throwing: a timeout gets its own code, and a
    // broken context gets the context's error.
    if (left <= 0ms || !PA_CONTEXT_IS_GOOD(pulse().context_get_state(context))) {
      pulse().operation_cancel(operation);
      pulse().operation_unref(operation);
      if (left <= 0ms) throw SoundFailure("PulseAudio operation timed out", -PA_ERR_TIMEOUT);
      fail("operation");
    }
    try {
      iterate(left);
    } catch (...) {
      pulse().operation_unref(operation);
      throw;
    }
  }
  pulse().operation_unref(operation);
}

void PulseClient::connected(pa_stream* stream, int connectResult) {
  try {
    // On any failure the stream is disconnected and released here, so the caller must not free it
    // again; on success it stays with the caller.
    if (connectResult < 0) fail("stream");
    const auto deadline = Clock::now() + kAnswerLimit;
    for (;;) {
      check(stream);
      if (pulse().stream_get_state(stream) == PA_STREAM_READY) return;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) throw SoundFailure("PulseAudio stream timed out", -PA_ERR_TIMEOUT);
      iterate(left);
    }
  } catch (...) {
    pulse().stream_disconnect(stream);
    pulse().stream_unref(stream);
    throw;
  }
}

void PulseClient::check(pa_stream* stream) {
  if (!PA_CONTEXT_IS_GOOD(pulse().context_get_state(context))) fail("connection");
  // Passing a null stream checks only the context.
  if (stream != nullptr && !PA_STREAM_IS_GOOD(pulse().stream_get_state(stream))) fail("stream");
}

int PulseClient::errorCode() const {
  const int code = pulse().context_errno(context);
  // A context with no recorded error still gives a nonzero code, so a SoundFailure raised by
  // fail() never carries 0.
  return code == 0 ? -PA_ERR_UNKNOWN : -code;
}

void PulseClient::fail(const char* what) const {
  const int code = errorCode();
  // strerror takes the positive code, so the text describes the same error as the code passed
  // along.
  throw SoundFailure(std::string("PulseAudio ") + what + ": " + pulse().strerror(-code), code);
}

}  // namespace hv::platform
