// What the notifications use of the meetings pages, in their least form
// until the meetings pages are built: no call is ever active, and the
// messenger page cannot be opened yet.
#include "main_window/main_window.h"
#include "notifications.h"

namespace nativeui {

bool anyMeetingInCall() { return false; }
void Main::openMeetingPage(std::u16string_view) {}

}  // namespace nativeui
