/*
 * Binds each function listed in GioLibrary by name from the shared GIO library on first use. The
 * filled table is kept in a function static and handed out by reference.
 */
#include "platform/gio_library.h"

#include "binding/late_library.h"

namespace hv::platform {
namespace {

GioLibrary bindGio() {
  // GObject is a library GIO needs; a look-up through GIO's handle finds it.
  const LateLibrary library("libgio-2.0.so.0", "GIO kitaplığı yüklenemedi");
  GioLibrary gio{};
  library.resolve(gio.bus_get_sync, "g_bus_get_sync");
  library.resolve(gio.dbus_connection_call_sync, "g_dbus_connection_call_sync");
  library.resolve(gio.cancellable_new, "g_cancellable_new");
  library.resolve(gio.cancellable_cancel, "g_cancellable_cancel");
  library.resolve(gio.cancellable_is_cancelled, "g_cancellable_is_cancelled");
  library.resolve(gio.io_error_quark, "g_io_error_quark");
  library.resolve(gio.object_unref, "g_object_unref");
  return gio;
}

}  // namespace

const GioLibrary& gioLibrary() {
  // If bindGio throws, the static stays uninitialised, so the next call tries the binding again.
  static const GioLibrary gio = bindGio();
  return gio;
}

}  // namespace hv::platform
