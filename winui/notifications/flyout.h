#pragma once
// The notifications flyout's custom scroll indicator (the system bar is
// hidden): recomputed on the scroll viewer's ViewChanged and SizeChanged.
#include "ui/ui.h"

namespace nativeui {

class Main;

// Redraws the update card of the open flyout from the window's update state
// (a check started from it, or finished while it is open).
void showUpdateCard(Main* main);

void updateScrollIndicator(ui::ScrollViewer const& viewer, ui::Border const& track, ui::Border const& thumb);

}  // namespace nativeui
