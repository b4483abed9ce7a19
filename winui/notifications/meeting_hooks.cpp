// What the notifications use of the meetings pages, in its least form until
// the meetings pages are built: the messenger page cannot be opened yet.
#include "main_window/main_window.h"
#include "notifications.h"

namespace nativeui {

void Main::openMeetingPage(std::u16string_view) {}

}  // namespace nativeui
