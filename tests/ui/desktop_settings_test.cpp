// The desktop's switches on a display without a session bus and without
// dbus-launch to start one, through GSettings' own backend (dconf): they read
// as off, and dconf is not asked at all, since asking it has GLib fork the
// whole program to try dbus-launch. A process of its own: GSettings picks its
// backend once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ui/system_colors.h"

namespace {

bool threadNamed(std::string const& name) {
  for (auto const& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

TEST(DesktopSettings, WithoutASessionBusTheDesktopsBackendIsNotAsked) {
  char folder[] = "/tmp/halvio-desktop-settings-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  // Nothing of the caller's session: no bus address, a runtime folder without
  // the bus's socket, no dbus-launch on the path, the default backend.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("GSETTINGS_BACKEND");
  unsetenv("HALVIO_HIGH_CONTRAST");
  unsetenv("GTK_THEME");
  setenv("XDG_RUNTIME_DIR", folder, 1);
  setenv("HOME", folder, 1);
  setenv("PATH", folder, 1);
  EXPECT_FALSE(ui::SystemColors::IsHighContrast());
  // dconf's worker thread is made as the first settings object subscribes.
  EXPECT_FALSE(threadNamed("dconf worker"));
  std::filesystem::remove_all(folder);
}

}  // namespace
