#pragma once
// GIO (with the GObject it needs), bound when data protection first looks
// for a Secret Service on a session bus (see binding/late_library.h): the
// program no longer loads it before its window shows, and a session without
// a bus never needs it. The header is used for its types only.
#include <gio/gio.h>

namespace hv::platform {

struct GioLibrary {
  decltype(&::g_bus_get_sync) bus_get_sync;
  decltype(&::g_dbus_connection_call_sync) dbus_connection_call_sync;
  decltype(&::g_cancellable_new) cancellable_new;
  decltype(&::g_cancellable_cancel) cancellable_cancel;
  decltype(&::g_cancellable_is_cancelled) cancellable_is_cancelled;
  decltype(&::g_io_error_quark) io_error_quark;
  decltype(&::g_object_unref) object_unref;
};

// The table, bound once by the first caller (others wait); throws
// std::runtime_error when GIO cannot be bound, and tries again at the next
// call.
const GioLibrary& gioLibrary();

}  // namespace hv::platform
