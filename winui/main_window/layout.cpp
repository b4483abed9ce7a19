// Responsive layout of the main window and the navigation buttons' marks.
#include "main_window/main_window.h"

namespace nativeui {

void responsiveShell(Main*) {}
void fitHistoryCard(Main*) {}
void applyShellLayout(Main*) {}
void Main::navigate(std::u16string_view) {}
void Main::layoutCards(ui::Grid const&, ui::Border const&, double) {}

}  // namespace nativeui
