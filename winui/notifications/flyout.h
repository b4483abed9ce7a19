#pragma once
// The notifications flyout's custom scroll indicator (the system bar is
// hidden): recomputed on the scroll viewer's ViewChanged and SizeChanged.
#include "ui/ui.h"

namespace nativeui {

void updateScrollIndicator(ui::ScrollViewer const& viewer, ui::Border const& track, ui::Border const& thumb);

}  // namespace nativeui
