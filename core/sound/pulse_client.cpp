#include "sound/pulse_client.h"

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
  loop = pa_mainloop_new();
  if (loop == nullptr) throw SoundFailure("PulseAudio main loop", -PA_ERR_INTERNAL);
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Halvio");
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "com.halvio.Halvio");
  context = pa_context_new_with_proplist(pa_mainloop_get_api(loop), "Halvio", properties);
  pa_proplist_free(properties);
  if (context == nullptr) {
    pa_mainloop_free(loop);
    throw SoundFailure("PulseAudio context", -PA_ERR_INTERNAL);
  }
  try {
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) fail("connect");
    const auto deadline = Clock::now() + kAnswerLimit;
    for (;;) {
      const auto state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) fail("connect");
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) throw SoundFailure("PulseAudio connect timed out", -PA_ERR_TIMEOUT);
      iterate(left);
    }
  } catch (...) {
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    throw;
  }
}

PulseClient::~PulseClient() {
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(loop);
}

void PulseClient::iterate(std::chrono::milliseconds timeout) {
  if (pa_mainloop_prepare(loop, int(std::chrono::microseconds(timeout).count())) < 0 || pa_mainloop_poll(loop) < 0 ||
      pa_mainloop_dispatch(loop) < 0)
    fail("main loop");
}

void PulseClient::pump() {
  // Bounded: a server that keeps sending is handled again with the next call.
  for (int round = 0; round < 4; ++round) {
    const int dispatched = pa_mainloop_iterate(loop, 0, nullptr);
    if (dispatched < 0) fail("main loop");
    if (dispatched == 0) break;
  }
}

void PulseClient::await(pa_operation* operation) {
  if (operation == nullptr) fail("operation");
  const auto deadline = Clock::now() + kAnswerLimit;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
      pa_operation_cancel(operation);
      pa_operation_unref(operation);
      if (left <= 0ms) throw SoundFailure("PulseAudio operation timed out", -PA_ERR_TIMEOUT);
      fail("operation");
    }
    try {
      iterate(left);
    } catch (...) {
      pa_operation_unref(operation);
      throw;
    }
  }
  pa_operation_unref(operation);
}

void PulseClient::connected(pa_stream* stream, int connectResult) {
  try {
    if (connectResult < 0) fail("stream");
    const auto deadline = Clock::now() + kAnswerLimit;
    for (;;) {
      check(stream);
      if (pa_stream_get_state(stream) == PA_STREAM_READY) return;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) throw SoundFailure("PulseAudio stream timed out", -PA_ERR_TIMEOUT);
      iterate(left);
    }
  } catch (...) {
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    throw;
  }
}

void PulseClient::check(pa_stream* stream) {
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) fail("connection");
  if (stream != nullptr && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) fail("stream");
}

int PulseClient::errorCode() const {
  const int code = pa_context_errno(context);
  return code == 0 ? -PA_ERR_UNKNOWN : -code;
}

void PulseClient::fail(const char* what) const {
  const int code = errorCode();
  throw SoundFailure(std::string("PulseAudio ") + what + ": " + pa_strerror(-code), code);
}

}  // namespace hv::platform
