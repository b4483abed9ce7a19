#pragma once
// GStreamer with its WebRTC and SDP libraries, bound when the first peer
// connection or its preparation needs them (see binding/late_library.h):
// most starts of the program never share through WebRTC. The headers are
// used for types only. GObject comes with GStreamer and is bound with it;
// GLib, which the program has loaded anyway, is called directly.
#ifndef GST_USE_UNSTABLE_API
#define GST_USE_UNSTABLE_API
#endif
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

namespace hv::rtc {

struct GstreamerLibrary {
  decltype(&::gst_init_check) init_check;
  decltype(&::gst_element_factory_find) element_factory_find;
  decltype(&::gst_element_factory_make) element_factory_make;
  decltype(&::gst_element_set_state) element_set_state;
  decltype(&::gst_object_ref) object_ref;
  decltype(&::gst_object_unref) object_unref;
  decltype(&::gst_mini_object_unref) mini_object_unref;
  decltype(&::gst_pipeline_new) pipeline_new;
  decltype(&::gst_pipeline_get_bus) pipeline_get_bus;
  decltype(&::gst_bus_set_sync_handler) bus_set_sync_handler;
  decltype(&::gst_bin_add) bin_add;
  decltype(&::gst_promise_new) promise_new;
  decltype(&::gst_promise_wait) promise_wait;
  decltype(&::gst_promise_get_reply) promise_get_reply;
  decltype(&::gst_structure_has_field) structure_has_field;
  decltype(&::gst_structure_get) structure_get;
  decltype(&::gst_sdp_message_new_from_text) sdp_message_new_from_text;
  decltype(&::gst_sdp_message_as_text) sdp_message_as_text;
  decltype(&::gst_webrtc_session_description_get_type) webrtc_session_description_get_type;
  decltype(&::gst_webrtc_session_description_new) webrtc_session_description_new;
  decltype(&::gst_webrtc_session_description_free) webrtc_session_description_free;
  decltype(&::gst_webrtc_data_channel_send_data_full) webrtc_data_channel_send_data_full;
  decltype(&::gst_webrtc_data_channel_close) webrtc_data_channel_close;
  decltype(&::g_object_get) gobject_get;
  decltype(&::g_object_set) gobject_set;
  decltype(&::g_object_ref) gobject_ref;
  decltype(&::g_object_unref) gobject_unref;
  decltype(&::g_param_spec_get_name) param_spec_get_name;
  decltype(&::g_signal_connect_data) signal_connect_data;
  decltype(&::g_signal_emit_by_name) signal_emit_by_name;
  decltype(&::g_signal_handler_disconnect) signal_handler_disconnect;
};

// The table, bound once by the first caller (others wait); throws
// std::runtime_error("GStreamer yüklenemedi") when the libraries cannot be
// bound, and tries again at the next call.
const GstreamerLibrary& gstreamer();

}  // namespace hv::rtc
