#pragma once
// Whether the UI can be shown at all. Qt's X11 platform aborts the process
// when it cannot reach its display; the layer probes first and reports.
#include <stdexcept>
#include <string>

namespace ui {

// No display to show windows on. DisplayName() is the DISPLAY the probe
// tried (empty when none was set).
class display_unavailable : public std::runtime_error {
 public:
  explicit display_unavailable(std::string displayName);
  std::string const& DisplayName() const noexcept { return display_; }

 private:
  std::string display_;
};

// Unless QT_QPA_PLATFORM chooses a platform (the tests' offscreen one), picks
// X11 and opens and closes one connection to the display; throws
// display_unavailable when that fails. Sets the environment, so call it on
// the main thread before other threads start; later calls repeat the first
// answer. ui::Application calls it before it starts Qt.
void requireDisplay();

// True when windows go to an X display (not an offscreen or other platform
// chosen through QT_QPA_PLATFORM) and the display can be opened.
bool hasX11Display() noexcept;

// The probes above keep their connection open until this is called, so that
// an X server that resets when its last client leaves (Xvfb) cannot refuse
// Qt's own connection, made just after. Call it once Qt is connected.
void releaseDisplayProbe() noexcept;

}  // namespace ui
