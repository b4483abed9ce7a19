#include "ui/desktop_reading.h"

#include <fontconfig/fontconfig.h>

#include <future>
#include <thread>

#include "ui/system_colors.h"

namespace ui {

namespace {

// Joined when the program ends (a start that fails before the Application
// never waits for it).
struct Reading {
  std::thread thread;
  std::promise<void> fonts;
  std::future<void> fontsRead;
  ~Reading() {
    if (thread.joinable()) thread.join();
  }
} g_reading;

}  // namespace

void startDesktopReading() {
  if (g_reading.thread.joinable()) return;
  try {
    g_reading.fontsRead = g_reading.fonts.get_future();
    g_reading.thread = std::thread([] {
      // Parses the configuration and maps the font caches; Qt's font
      // database then finds them loaded.
      FcInit();
      g_reading.fonts.set_value();
      // The settings objects are made once and kept (see SystemColors); a
      // first use on the UI thread meanwhile waits for them.
      try {
        SystemColors::IsHighContrast();
      } catch (...) {
      }
    });
  } catch (...) {
    // No thread: everything is read where it is first needed, as before.
    g_reading.fontsRead = {};
  }
}

void awaitDesktopReading() {
  if (g_reading.fontsRead.valid()) g_reading.fontsRead.get();
}

}  // namespace ui
