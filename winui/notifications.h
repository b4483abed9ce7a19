#pragma once
// What the account refresh, the support page and the sign-out rule call of
// the notifications, the meeting invitations and the meetings pages. The
// bodies here are the least ones: the features that own them replace them.
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/ui.h"

namespace nativeui {

class Main;

// The new-message chime: compares the reply with the current account state.
void chimeNewMessages(Main* main, nlohmann::json const& reply);
// Offers a pending meeting invitation of the account state.
void presentMeetingInvite(Main* main, nlohmann::json state);
// The bell: a 24 × 24 icon with an optional unread dot, or a busy ring.
ui::UIElement bellIcon(bool dot, bool busy);
// A 44 × 44 bell button that opens the notifications flyout.
ui::Button makeNotificationButton(Main* main, bool dot);
// True while a meetings page is in a call.
bool anyMeetingInCall();

}  // namespace nativeui
