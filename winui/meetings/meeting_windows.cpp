#include "meetings/meeting_windows.h"

namespace nativeui {

// No meetings page opens windows yet, so the list is always empty.
void releaseMeetings() {}

}  // namespace nativeui
