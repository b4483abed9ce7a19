// The main window's side of the remote sessions it holds.
#include "main_window/main_window.h"

namespace nativeui {

void Main::showSession() {}
void Main::closeSessions() {}

}  // namespace nativeui
