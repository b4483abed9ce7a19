#pragma once
// The stand-in for a message box without an owner window: a small window of
// its own with the error icon, a caption, the text and one "Tamam" button.
// For fatal errors, when the program's own windows are gone or were never
// made. It waits until the box is closed (the button, the window's close
// box, SIGINT or SIGTERM); call it on the main thread while no event loop
// runs. Returns false without showing anything when windows do not go to
// an X display (offscreen tests, no DISPLAY).
#include <functional>

#include "ui/foundation.h"

namespace ui {

bool ShowErrorMessageBox(hstring_view caption, hstring_view text);

// A question without an owner window: the information icon, the caption, the
// text, "Evet" and "Hayır" with "Hayır" the default (Enter), which Escape and
// the close box answer as well. Call it on the UI thread while the event loop
// runs; it returns at once and calls answered exactly once, with true only
// for "Evet" (the program quitting first answers No). Returns false without showing anything (and without calling
// answered) when windows do not go to an X display, where nobody could answer.
bool AskYesNoMessageBox(hstring_view caption, hstring_view text, std::function<void(bool yes)> answered);

}  // namespace ui
