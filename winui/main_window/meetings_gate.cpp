// The meetings entry as far as the main window needs it: the sign-in gate.
// The meetings pages open from here once they exist.
#include "main_window/main_window.h"

namespace nativeui {

void Main::openMeetings(std::u16string, bool, bool) {
  if (closing.load()) return;
  if (!signedIn && !testMode) showAccount(false);
}

}  // namespace nativeui
