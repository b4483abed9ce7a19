#pragma once
// The stand-in for a message box without an owner window: a small window of
// its own with the error icon, a caption, the text and one "Tamam" button.
// For fatal errors, when the program's own windows are gone or were never
// made. It waits until the box is closed (the button, the window's close
// box, SIGINT or SIGTERM); call it on the main thread while no event loop
// runs. Returns false without showing anything when windows do not go to
// an X display (offscreen tests, no DISPLAY).
#include "ui/foundation.h"

namespace ui {

bool ShowErrorMessageBox(hstring_view caption, hstring_view text);

}  // namespace ui
