#include "ui/desktop_reading.h"

#include <fontconfig/fontconfig.h>

#include <thread>

#include "ui/system_colors.h"

namespace ui {

namespace {

// Joined at the latest when the program ends (a start that fails before
// the Application never waits for it).
struct Reading {
  std::thread thread;
  ~Reading() {
    if (thread.joinable()) thread.join();
  }
} g_reading;

}  // namespace

void startDesktopReading() {
  if (g_reading.thread.joinable()) return;
  try {
    g_reading.thread = std::thread([] {
      // Parses the configuration and maps the font caches; Qt's font
      // database then finds them loaded. The settings objects are made once
      // and kept (see SystemColors).
      FcInit();
      try {
        SystemColors::IsHighContrast();
      } catch (...) {
      }
    });
  } catch (...) {
    // No thread: everything is read where it is first needed, as before.
  }
}

void awaitDesktopReading() {
  if (g_reading.thread.joinable()) g_reading.thread.join();
}

}  // namespace ui
