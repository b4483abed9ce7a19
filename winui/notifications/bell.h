#pragma once
// The notification bell: one 44 x 44 button and icon for every bell of the
// program, with an optional unread dot or a busy ring; each opens the
// notifications flyout anchored on itself.
#include <string_view>

#include "ui/ui.h"

namespace nativeui {

class Main;

ui::FontIcon fluentIcon(char16_t glyph, ui::Color colour, double fontSize);
ui::UIElement bellIcon(bool dot, bool busy);
void styleNotificationButton(ui::Button const& button, Main* main, bool dot);
ui::Button makeNotificationButton(Main* main, bool dot);

}  // namespace nativeui
