#include "ui/desktop_reading.h"

#include <fontconfig/fontconfig.h>

#include <QCoreApplication>

#include <future>
#include <mutex>
#include <thread>

#include "ui/system_colors.h"

namespace ui {

namespace {

// Joined when the program ends (a start that fails before the Application
// never waits for it).
struct Reading {
  std::thread settings;
  std::thread thread;
  std::promise<void> fonts;
  std::future<void> fontsRead;
  ~Reading() {
    if (settings.joinable()) settings.join();
    if (thread.joinable()) thread.join();
  }
} g_reading;

// Fontconfig lists the web formats (WOFF, WOFF2) of a font beside its
// TrueType file, and Qt may pick either: the icon font's WOFF2 costs ten
// times as long to open (Brotli) as its TrueType file, in the middle of the
// first paint. A desktop program has no use for web formats.
constexpr char kNoWebFonts[] =
    "<fontconfig><selectfont><rejectfont><glob>*.woff</glob><glob>*.woff2</glob></rejectfont></selectfont>"
    "</fontconfig>";

// Parses the configuration and maps the font caches, the web formats left
// out; Qt's font database then finds them loaded. Once, and only before Qt
// has started: Qt keeps patterns of the configuration it read.
void loadFontConfiguration() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (QCoreApplication::instance() != nullptr) return;
    FcConfig* config = FcInitLoadConfig();
    if (config == nullptr) return;
    if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<FcChar8 const*>(kNoWebFonts), FcTrue) ||
        !FcConfigBuildFonts(config) || !FcConfigSetCurrent(config)) {
      // Fontconfig's own default, web formats included, as before.
      FcConfigDestroy(config);
      FcInit();
      return;
    }
    // The current configuration holds a reference of its own.
    FcConfigDestroy(config);
  });
}

}  // namespace

void startDesktopReading() {
  if (g_reading.settings.joinable() || g_reading.thread.joinable()) return;
  try {
    g_reading.fontsRead = g_reading.fonts.get_future();
    // The settings on a thread of their own, started first: on a desktop
    // without a session bus, GSettings' backend starts one by forking the
    // whole program, and the sooner that happens the fewer pages the fork
    // copies and write-protects (each first write to one afterwards faults,
    // on every thread). The fonts, which Qt waits for, are read beside it.
    g_reading.settings = std::thread([] {
      try {
        SystemColors::IsHighContrast();
      } catch (...) {
      }
    });
    g_reading.thread = std::thread([] {
      loadFontConfiguration();
      g_reading.fonts.set_value();
    });
  } catch (...) {
    // No thread: everything is read where it is first needed, as before.
    g_reading.fontsRead = {};
  }
}

void awaitDesktopReading() {
  if (g_reading.fontsRead.valid())
    g_reading.fontsRead.get();
  else
    loadFontConfiguration();
}

}  // namespace ui
