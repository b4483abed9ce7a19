#pragma once
// The main window's responsive layout: fixed breakpoints applied from size
// handlers of the window's root and cards.
#include "ui/ui.h"
#include "window_context.h"

namespace nativeui {

// The footer's rows and the size handlers, once by the window's constructor;
// `code` (the sharing card's identifier) and `target` (the connection card's
// box) are the window's own controls, which outlive the handlers.
void responsiveShell(WindowContext& window, ui::TextBox const& code, ui::TextBox const& target);
// The recent computers card takes the height the page leaves.
void fitHistoryCard(WindowContext& window);
// The sidebar, footer and heading, compact below the shell's breakpoint.
void applyShellLayout(WindowContext& window, ui::TextBox const& target);

}  // namespace nativeui
