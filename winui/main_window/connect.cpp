#include "main_window/main_window.h"

namespace nativeui {

void Main::connectingNow() {}

}  // namespace nativeui
