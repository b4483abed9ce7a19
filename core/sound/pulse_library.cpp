/*
 * Binds the PulseAudio client library at run time. bindPulse opens libpulse.so.0 and passes each
 * field of a PulseLibrary table to resolve together with its exported name. pulse() keeps the
 * finished table in a function-local static, so the binding runs at the first call only, and every
 * caller shares that one table afterwards.
 */
#include "sound/pulse_library.h"

#include "binding/late_library.h"

namespace hv::platform {
namespace {

// Each field's type comes by decltype from the header's declaration of the same function. So the
// name paired with a field here must be that very function, or later calls go through a pointer
// with the wrong signature.
PulseLibrary bindPulse() {
  const LateLibrary library("libpulse.so.0", "PulseAudio yüklenemedi");
  // Braces value-initialize the table, so every pointer is null until resolve fills it.
  PulseLibrary pa{};
  library.resolve(pa.bytes_per_second, "pa_bytes_per_second");
  library.resolve(pa.context_connect, "pa_context_connect");
  library.resolve(pa.context_disconnect, "pa_context_disconnect");
  library.resolve(pa.context_errno, "pa_context_errno");
  library.resolve(pa.context_get_source_info_by_name, "pa_context_get_source_info_by_name");
  library.resolve(pa.context_get_state, "pa_context_get_state");
  library.resolve(pa.context_new_with_proplist, "pa_context_new_with_proplist");
  library.resolve(pa.context_unref, "pa_context_unref");
  library.resolve(pa.mainloop_dispatch, "pa_mainloop_dispatch");
  library.resolve(pa.mainloop_free, "pa_mainloop_free");
  library.resolve(pa.mainloop_get_api, "pa_mainloop_get_api");
  library.resolve(pa.mainloop_iterate, "pa_mainloop_iterate");
  library.resolve(pa.mainloop_new, "pa_mainloop_new");
  library.resolve(pa.mainloop_poll, "pa_mainloop_poll");
  library.resolve(pa.mainloop_prepare, "pa_mainloop_prepare");
  library.resolve(pa.mainloop_wakeup, "pa_mainloop_wakeup");
  library.resolve(pa.operation_cancel, "pa_operation_cancel");
  library.resolve(pa.operation_get_state, "pa_operation_get_state");
  library.resolve(pa.operation_unref, "pa_operation_unref");
  library.resolve(pa.proplist_free, "pa_proplist_free");
  library.resolve(pa.proplist_new, "pa_proplist_new");
  library.resolve(pa.proplist_sets, "pa_proplist_sets");
  library.resolve(pa.sample_spec_valid, "pa_sample_spec_valid");
  library.resolve(pa.stream_connect_playback, "pa_stream_connect_playback");
  library.resolve(pa.stream_connect_record, "pa_stream_connect_record");
  library.resolve(pa.stream_disconnect, "pa_stream_disconnect");
  library.resolve(pa.stream_drop, "pa_stream_drop");
  library.resolve(pa.stream_get_state, "pa_stream_get_state");
  library.resolve(pa.stream_new, "pa_stream_new");
  library.resolve(pa.stream_peek, "pa_stream_peek");
  library.resolve(pa.stream_unref, "pa_stream_unref");
  library.resolve(pa.stream_writable_size, "pa_stream_writable_size");
  library.resolve(pa.stream_write, "pa_stream_write");
  library.resolve(pa.strerror, "pa_strerror");
  return pa;
}

}  // namespace

const PulseLibrary& pulse() {
  // A function-local static is initialized under the language's thread-safe rule. An exception
  // from bindPulse leaves it uninitialized, which is what lets the next call try again.
  static const PulseLibrary pa = bindPulse();
  return pa;
}

}  // namespace hv::platform
