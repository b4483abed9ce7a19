#include "meetings/meeting_windows.h"

#include "meetings/meeting.h"

namespace nativeui {

std::vector<std::shared_ptr<Meeting>> meetingWindows;

void releaseMeetings() {
  for (auto const& meeting : meetingWindows) {
    meeting->closed = true;
    meeting->callActive = false;
    if (meeting->webView) meeting->webView->close();
    meeting->webView.reset();
  }
  meetingWindows.clear();
}

bool anyMeetingInCall() {
  for (auto const& meeting : meetingWindows)
    if (!meeting->closed && meeting->callActive) return true;
  return false;
}

std::shared_ptr<Meeting> reusableMeeting(bool desktopCall) {
  for (auto const& meeting : meetingWindows)
    if (!meeting->closed && !meeting->engineStopped && meeting->desktopCall == desktopCall) return meeting;
  return nullptr;
}

}  // namespace nativeui
