#include "ui/display.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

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

bool canOpenDisplay() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  bool const ok = connection && xcb_connection_has_error(connection) == 0;
  if (connection) xcb_disconnect(connection);
  return ok;
}

std::once_flag g_probeOnce;
std::optional<std::string> g_missingDisplay;

}  // namespace

display_unavailable::display_unavailable(std::string displayName)
    : std::runtime_error("X11 display unavailable"), display_(std::move(displayName)) {}

void requireDisplay() {
  std::call_once(g_probeOnce, [] {
    if (platformChosen()) return;
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (!canOpenDisplay()) g_missingDisplay = currentDisplayName();
  });
  if (g_missingDisplay) throw display_unavailable(*g_missingDisplay);
}

bool hasX11Display() noexcept {
  try {
    requireDisplay();
  } catch (...) {
    return false;
  }
  return platformIsX11() && canOpenDisplay();
}

}  // namespace ui
