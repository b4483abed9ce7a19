/*
 * Keeps the process's meeting pages in meetingWindows and acts on all of them at once. A page
 * marked closed stays listed until releaseMeetings empties the list. The lookups all skip such
 * pages, but reuseMeeting acts on whatever page it is given.
 */
#include "meetings/meeting_windows.h"

#include "common.h"
#include "meetings/meeting.h"

namespace nativeui {

std::vector<std::shared_ptr<Meeting>> meetingWindows;

void releaseMeetings() {
  for (auto const& meeting : meetingWindows) {
    Meeting& m = *meeting;
    // Each page is marked closed before its parts are released, so handlers that check closed
    // (accountChanged, applyNativeState) do nothing during teardown.
    m.closed = true;
    m.chat.stop();
    m.call.release();
    m.bridge.release();
    m.layout.release();
    m.devices.release();
    m.chat.release();
    m.contacts.release();
  }
  while (!meetingWindows.empty()) meetingWindows.pop_back();
}

bool anyMeetingInCall() {
  for (auto const& meeting : meetingWindows)
    if (!meeting->closed && meeting->call.callActive) return true;
  return false;
}

void meetingsAccountChanged(bool signedIn) {
  for (auto const& meeting : meetingWindows)
    if (!meeting->closed) meeting->accountChanged(signedIn);
}

// Returns the first open page of the same kind, or null when there is none.
std::shared_ptr<Meeting> reusableMeeting(bool desktopCall) {
  for (auto const& meeting : meetingWindows)
    if (!meeting->closed && meeting->desktopCall == desktopCall) return meeting;
  return nullptr;
}

// With an empty room, the page is only shown again; a desktop call page then also opens its device
// settings. Otherwise the invite is sent before the join, which follows only when autoJoin is set.
void reuseMeeting(Meeting& meeting, std::u16string room, bool autoJoin) {
  if (meeting.layout.root) meeting.layout.root.Visibility(ui::Visibility::Visible);
  meeting.showPage("meetings");
  if (meeting.desktopCall && room.empty()) meeting.settings();
  if (room.empty()) return;
  meeting.call.inviteCode = room;
  meeting.call.updateCallButton();
  meeting.sendControl({{"action", "invite"}, {"room", toUtf8(room)}});
  if (autoJoin) meeting.sendControl({{"action", "join"}});
}

}  // namespace nativeui
