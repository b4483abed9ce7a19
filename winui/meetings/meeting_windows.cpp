#include "meetings/meeting_windows.h"

#include "common.h"
#include "meetings/meeting.h"

namespace nativeui {

std::vector<std::shared_ptr<Meeting>> meetingWindows;

void releaseMeetings() {
  for (auto const& meeting : meetingWindows) {
    Meeting& m = *meeting;
    m.closed = true;
    m.chat.stop();
    m.call.release();
    if (m.webView) m.webView->close();
    m.webView.reset();
    m.root = nullptr;
    m.window = nullptr;
    m.meetingStatus = nullptr;
    m.devices.release();
    m.panelTray = nullptr;
    m.collapseDirectoryButton = nullptr;
    m.collapseChatButton = nullptr;
    m.collapseCallButton = nullptr;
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

std::shared_ptr<Meeting> reusableMeeting(bool desktopCall) {
  for (auto const& meeting : meetingWindows)
    if (!meeting->closed && meeting->desktopCall == desktopCall) return meeting;
  return nullptr;
}

void reuseMeeting(Meeting& meeting, std::u16string room, bool autoJoin) {
  if (meeting.root) meeting.root.Visibility(ui::Visibility::Visible);
  meeting.showPage("meetings");
  if (meeting.desktopCall && room.empty()) meeting.settings();
  if (room.empty()) return;
  meeting.call.inviteCode = room;
  meeting.call.updateCallButton();
  meeting.sendControl({{"action", "invite"}, {"room", toUtf8(room)}});
  if (autoJoin) meeting.sendControl({{"action", "join"}});
}

}  // namespace nativeui
