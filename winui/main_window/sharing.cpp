// Sharing control: the local card, the host's events and the log panel.
#include "main_window/main_window.h"

namespace nativeui {

void Main::callback(void*, char16_t const*) {}
void Main::onHostEvent(nlohmann::json const&) {}
void Main::refreshStatus() {}
void Main::toggle(bool) {}
void Main::log(std::u16string_view) {}
void Main::copyIdentifier() {}
ui::fire_and_forget Main::renewCode() { co_return; }
void Main::endSession() {}
void Main::findPublicAddress() {}

}  // namespace nativeui
