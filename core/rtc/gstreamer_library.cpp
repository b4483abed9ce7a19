/*
 * Binds the GStreamer, SDP, WebRTC and GObject functions that the rtc code calls into one table of
 * function pointers, all looked up through a single handle of the WebRTC library. gstreamer()
 * builds the table in a function-local static. The language makes concurrent first callers wait,
 * and a throw from bindGstreamer leaves the static unbuilt, so the next call binds again.
 */
#include "rtc/gstreamer_library.h"

#include "binding/late_library.h"

namespace hv::rtc {
namespace {

GstreamerLibrary bindGstreamer() {
  // The WebRTC library needs the SDP and core libraries, and they GObject; a
  // look-up through its handle finds their functions as well.
  const LateLibrary library("libgstwebrtc-1.0.so.0", "GStreamer yüklenemedi");
  // Value-initialized, so every pointer starts null before resolve fills it.
  GstreamerLibrary gst{};
  library.resolve(gst.init_check, "gst_init_check");
  library.resolve(gst.element_factory_find, "gst_element_factory_find");
  library.resolve(gst.element_factory_make, "gst_element_factory_make");
  library.resolve(gst.element_set_state, "gst_element_set_state");
  library.resolve(gst.object_ref, "gst_object_ref");
  library.resolve(gst.object_unref, "gst_object_unref");
  library.resolve(gst.mini_object_unref, "gst_mini_object_unref");
  library.resolve(gst.pipeline_new, "gst_pipeline_new");
  library.resolve(gst.pipeline_get_bus, "gst_pipeline_get_bus");
  library.resolve(gst.bus_set_sync_handler, "gst_bus_set_sync_handler");
  library.resolve(gst.bin_add, "gst_bin_add");
  library.resolve(gst.promise_new, "gst_promise_new");
  library.resolve(gst.promise_wait, "gst_promise_wait");
  library.resolve(gst.promise_get_reply, "gst_promise_get_reply");
  library.resolve(gst.structure_has_field, "gst_structure_has_field");
  library.resolve(gst.structure_get, "gst_structure_get");
  library.resolve(gst.sdp_message_new_from_text, "gst_sdp_message_new_from_text");
  library.resolve(gst.sdp_message_as_text, "gst_sdp_message_as_text");
  library.resolve(gst.webrtc_session_description_get_type, "gst_webrtc_session_description_get_type");
  library.resolve(gst.webrtc_session_description_new, "gst_webrtc_session_description_new");
  library.resolve(gst.webrtc_session_description_free, "gst_webrtc_session_description_free");
  library.resolve(gst.webrtc_data_channel_send_data_full, "gst_webrtc_data_channel_send_data_full");
  library.resolve(gst.webrtc_data_channel_close, "gst_webrtc_data_channel_close");
  library.resolve(gst.gobject_get, "g_object_get");
  library.resolve(gst.gobject_set, "g_object_set");
  library.resolve(gst.gobject_ref, "g_object_ref");
  library.resolve(gst.gobject_unref, "g_object_unref");
  library.resolve(gst.param_spec_get_name, "g_param_spec_get_name");
  library.resolve(gst.signal_connect_data, "g_signal_connect_data");
  library.resolve(gst.signal_emit_by_name, "g_signal_emit_by_name");
  library.resolve(gst.signal_handler_disconnect, "g_signal_handler_disconnect");
  return gst;
}

}  // namespace

const GstreamerLibrary& gstreamer() {
  // Built by the first call that returns normally; after that every call returns the same table
  // without looking anything up again.
  static const GstreamerLibrary gst = bindGstreamer();
  return gst;
}

}  // namespace hv::rtc
