#pragma once
// The notification bell's pieces: the icon builder, the bell icon (with an
// unread dot, or a busy ring while an update installs), the 44 × 44 bell
// button and the flyout's round kind tile and delete button.
#include "ui/ui.h"

namespace nativeui {

ui::FontIcon fluentIcon(char16_t glyph, ui::Color colour, double fontSize);
ui::Border notificationIconTile(char16_t glyph, ui::Color colour);
ui::Button makeNotificationDeleteButton();

}  // namespace nativeui
