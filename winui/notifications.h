#pragma once
// What other parts of the program call of the notifications and the
// meetings pages.
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/ui.h"

namespace nativeui {

// The bell: a 24 × 24 icon with an optional unread dot, or a busy ring.
ui::UIElement bellIcon(bool dot, bool busy);
// True while a meetings page is in a call.
bool anyMeetingInCall();

}  // namespace nativeui
