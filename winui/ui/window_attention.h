#pragma once
// Bringing a window to the user: un-minimise it (a maximised window stays
// maximised) and raise it, and set or clear its attention request (the X11
// urgency hint, which task bars show as a flashing entry).
#include "ui/window.h"

namespace ui {

// Queued like Activate, so it is safe from any handler.
void RestoreAndActivate(Window const& window);
void RequestAttention(Window const& window, bool on);
bool IsAttentionRequested(Window const& window);

}  // namespace ui
