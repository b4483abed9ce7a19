#include "ui/display.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace ui {

namespace {

std::string currentDisplayName() {
  char const* name = std::getenv("DISPLAY");
  return name ? name : "";
}

bool platformChosen() {
  char const* platform = std::getenv("QT_QPA_PLATFORM");
  return platform && *platform;
}

bool platformIsX11() {
  char const* platform = std::getenv("QT_QPA_PLATFORM");
  return !platform || !*platform || std::strncmp(platform, "xcb", 3) == 0;
}

std::mutex g_mutex;
std::once_flag g_probeOnce;
std::optional<std::string> g_missingDisplay;
// The probe's connection, kept until Qt has its own: an X server that resets
// when its last client leaves (Xvfb does) refuses connections for a moment
// while it does, and Qt aborts on a refused connection.
xcb_connection_t* g_held = nullptr;

// Opens and keeps a connection; a server in the middle of a reset gets a
// few more tries.
bool holdConnection() {
  std::lock_guard lock(g_mutex);
  if (g_held) return true;
  bool const named = !currentDisplayName().empty();
  for (int attempt = 0; attempt < 10; ++attempt) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (connection && xcb_connection_has_error(connection) == 0) {
      g_held = connection;
      return true;
    }
    if (connection) xcb_disconnect(connection);
    if (!named) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

display_unavailable::display_unavailable(std::string displayName)
    : std::runtime_error("X11 display unavailable"), display_(std::move(displayName)) {}

void requireDisplay() {
  std::call_once(g_probeOnce, [] {
    if (platformChosen()) return;
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (!holdConnection()) g_missingDisplay = currentDisplayName();
  });
  if (g_missingDisplay) throw display_unavailable(*g_missingDisplay);
}

bool hasX11Display() noexcept {
  try {
    requireDisplay();
  } catch (...) {
    return false;
  }
  return platformIsX11() && holdConnection();
}

void releaseDisplayProbe() noexcept {
  std::lock_guard lock(g_mutex);
  if (g_held) xcb_disconnect(g_held);
  g_held = nullptr;
}

}  // namespace ui
