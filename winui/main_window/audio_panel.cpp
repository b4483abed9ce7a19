#include "main_window/main_window.h"

namespace nativeui {

ui::UIElement audioSettings(Main*, Viewer*) { return nullptr; }

void Main::showAudio() {}
void Main::syncAudioPanels(Viewer*) {}

}  // namespace nativeui
