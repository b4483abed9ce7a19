#pragma once
// The meeting invitation popup: the first unread invitation to a room not
// yet offered in this run, as a card over the middle of the main window.
#include <nlohmann/json.hpp>

#include "ui/ui.h"

namespace nativeui {

class NotificationCentre;

// Closes the popup, then marks the entry read (when it has an "id").
void dismissMeetingInvite(NotificationCentre* centre, nlohmann::json const& entry);
// The popup now on screen, or null.
ui::Border meetingInvitePopup();
// Forgets the offered rooms and any popup (tests).
void resetMeetingInvites();

}  // namespace nativeui
