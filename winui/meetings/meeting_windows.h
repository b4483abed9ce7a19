#pragma once
// The program-wide list of meetings window controllers.

namespace nativeui {

// Marks every meetings window controller closed, drops its windows,
// controls, timers and web views, releases the controllers in reverse order
// and empties the list. Called once at shutdown, after the background jobs
// have been joined and before the main window is destroyed.
void releaseMeetings();

}  // namespace nativeui
