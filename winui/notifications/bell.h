#pragma once
// The notification bell's pieces: the icon builder, the bell icon (with an
// unread dot, or a busy ring while an update installs), the 44 × 44 bell
// button and the flyout's round kind tile and delete button.
#include "ui/ui.h"

namespace nativeui {

class Main;

ui::FontIcon fluentIcon(char16_t glyph, ui::Color colour, double fontSize);
void styleNotificationButton(ui::Button const& button, Main* main, bool dot);
// Redraws every bell of the window when its dot (unread notifications or an
// available update) or its busy ring (an install holds the update lock)
// changed; bells whose page has gone are let go.
void showBells(Main* main);
ui::Border notificationIconTile(char16_t glyph, ui::Color colour);
ui::Button makeNotificationDeleteButton();

}  // namespace nativeui
