#pragma once
// libpulse, bound when the first sound stream opens (see
// binding/late_library.h): it and the codec libraries under it are not
// needed before a session turns its sound on. The header is used for types
// only.
#include <pulse/pulseaudio.h>

namespace hv::platform {

struct PulseLibrary {
  decltype(&::pa_bytes_per_second) bytes_per_second;
  decltype(&::pa_context_connect) context_connect;
  decltype(&::pa_context_disconnect) context_disconnect;
  decltype(&::pa_context_errno) context_errno;
  decltype(&::pa_context_get_source_info_by_name) context_get_source_info_by_name;
  decltype(&::pa_context_get_state) context_get_state;
  decltype(&::pa_context_new_with_proplist) context_new_with_proplist;
  decltype(&::pa_context_unref) context_unref;
  decltype(&::pa_mainloop_dispatch) mainloop_dispatch;
  decltype(&::pa_mainloop_free) mainloop_free;
  decltype(&::pa_mainloop_get_api) mainloop_get_api;
  decltype(&::pa_mainloop_iterate) mainloop_iterate;
  decltype(&::pa_mainloop_new) mainloop_new;
  decltype(&::pa_mainloop_poll) mainloop_poll;
  decltype(&::pa_mainloop_prepare) mainloop_prepare;
  decltype(&::pa_mainloop_wakeup) mainloop_wakeup;
  decltype(&::pa_operation_cancel) operation_cancel;
  decltype(&::pa_operation_get_state) operation_get_state;
  decltype(&::pa_operation_unref) operation_unref;
  decltype(&::pa_proplist_free) proplist_free;
  decltype(&::pa_proplist_new) proplist_new;
  decltype(&::pa_proplist_sets) proplist_sets;
  decltype(&::pa_sample_spec_valid) sample_spec_valid;
  decltype(&::pa_stream_connect_playback) stream_connect_playback;
  decltype(&::pa_stream_connect_record) stream_connect_record;
  decltype(&::pa_stream_disconnect) stream_disconnect;
  decltype(&::pa_stream_drop) stream_drop;
  decltype(&::pa_stream_get_state) stream_get_state;
  decltype(&::pa_stream_new) stream_new;
  decltype(&::pa_stream_peek) stream_peek;
  decltype(&::pa_stream_unref) stream_unref;
  decltype(&::pa_stream_writable_size) stream_writable_size;
  decltype(&::pa_stream_write) stream_write;
  decltype(&::pa_strerror) strerror;
};

// The table, bound once by the first caller (others wait); throws
// std::runtime_error when libpulse cannot be bound, and tries again at the
// next call.
const PulseLibrary& pulse();

}  // namespace hv::platform
