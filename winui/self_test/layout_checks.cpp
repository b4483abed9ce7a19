// The full run's and the design test's checks over measured values, kept
// apart from the window so each breakpoint can be tried at its edges.
#include <cmath>

#include "self_test/self_test.h"

namespace nativeui {

namespace {

constexpr double kShellBreak = 1100;
constexpr double kCardsBreak = 760;
constexpr double kSidebar[2] = {284, 76};  // by the compact flag
constexpr double kScrollTolerance = 2.0;

}  // namespace

bool compactShell(double rootWidth) { return rootWidth < kShellBreak; }

// No tolerance: the layout sets whole pixels, so anything else is a fault.
bool sidebarMatches(double columnWidth, double rootWidth) {
  return columnWidth == kSidebar[compactShell(rootWidth) ? 1 : 0];
}

bool cardsMatch(double cardsWidth, int32_t remoteCardRow) { return (remoteCardRow == 1) == (cardsWidth < kCardsBreak); }

bool scrollHasLowerContent(double scrollableHeight) { return scrollableHeight > 0; }

bool scrollReachedEnd(double verticalOffset, double scrollableHeight) {
  return std::abs(scrollableHeight - verticalOffset) <= kScrollTolerance;
}

bool connectionCentreBuilt(double rootWidth, double rootHeight) { return rootWidth >= 500 && rootHeight >= 300; }

bool insideWindow(ui::Rect bounds, double width, double height) {
  return bounds.Width > 0 && bounds.Height > 0 && bounds.X >= 0 && bounds.Y >= 0 && bounds.X + bounds.Width <= width &&
         bounds.Y + bounds.Height <= height;
}

ui::SizeInt32 physicalSize(double width, double height, double scale) {
  return {static_cast<int32_t>(width * scale), static_cast<int32_t>(height * scale)};
}

}  // namespace nativeui
