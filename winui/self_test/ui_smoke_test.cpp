#include "main_window/main_window.h"

namespace nativeui {

// The self-test's checks come with the self-test itself; until then a test
// run only shows the window.
ui::IAsyncAction runUiSmokeTest(Main*) { co_return; }

}  // namespace nativeui
