#pragma once
// The program-wide list of meetings page controllers.
#include <memory>
#include <string>
#include <vector>

namespace nativeui {

class Meeting;

// In creation order; closed controllers stay until exit.
extern std::vector<std::shared_ptr<Meeting>> meetingWindows;

// Marks every controller closed with its call cleared, closes its browser,
// and empties the list. Called once at shutdown, after the background jobs
// have been joined and before the main window is destroyed.
void releaseMeetings();

// A registered controller is in a call.
bool anyMeetingInCall();

// Another account (signedIn), or none, is signed in: every live controller
// lets go of what it showed of the account before.
void meetingsAccountChanged(bool signedIn);

// The controller a new opening with this desktopCall reuses: not closed
// and with a live page engine; null when a new one is needed.
std::shared_ptr<Meeting> reusableMeeting(bool desktopCall);

// Shows a reused controller's meetings page and hands it the invitation:
// the room becomes its pending invitation (with "invite", then "join" when
// autoJoin), and a desktop call without a room opens its device settings.
void reuseMeeting(Meeting& meeting, std::u16string room, bool autoJoin);

}  // namespace nativeui
