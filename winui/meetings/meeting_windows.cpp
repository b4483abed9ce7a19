#include "meetings/meeting_windows.h"

#include "common.h"
#include "meetings/meeting.h"

namespace nativeui {

std::vector<std::shared_ptr<Meeting>> meetingWindows;

void releaseMeetings() {
  for (auto const& meeting : meetingWindows) {
    Meeting& m = *meeting;
    m.closed = true;
    m.callActive = false;
    m.tiles.clear();
    m.chat.stop();
    if (m.decoder) m.decoder->stop();
    if (m.webView) m.webView->close();
    m.webView.reset();
    m.root = nullptr;
    m.window = nullptr;
    m.videoTiles = nullptr;
    m.hero = nullptr;
    m.heroAvatar = nullptr;
    m.heroPlaceholder = nullptr;
    m.heroName = nullptr;
    m.heroBitmap = nullptr;
    m.meetingStatus = nullptr;
    m.roomTitle = nullptr;
    m.memberCount = nullptr;
    m.callState = nullptr;
    m.elapsed = nullptr;
    m.cameraList = nullptr;
    m.microphoneList = nullptr;
    m.micMeter = nullptr;
    m.callButton = nullptr;
    m.soundButton = nullptr;
    m.micControl = nullptr;
    m.cameraControl = nullptr;
    m.screenControl = nullptr;
    m.leaveControl = nullptr;
    m.settingsDialog = nullptr;
    m.settingsStatus = nullptr;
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
    if (!meeting->closed && meeting->callActive) return true;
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
  meeting.inviteCode = room;
  meeting.updateCallButton();
  meeting.sendControl({{"action", "invite"}, {"room", toUtf8(room)}});
  if (autoJoin) meeting.sendControl({{"action", "join"}});
}

}  // namespace nativeui
