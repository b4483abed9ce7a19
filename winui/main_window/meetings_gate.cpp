// The meetings entry as far as the main window needs it.
#include "main_window/main_window.h"

namespace nativeui {

void Main::openMeetings(std::u16string, bool, bool) {}

}  // namespace nativeui
