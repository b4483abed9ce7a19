#pragma once
// Opaque pictures that cover their whole widget (a remote screen repainted
// 60 times a second) hide what lies beneath them: the widgets painted
// beneath, backgrounds of the panels around them included, leave that part
// out instead of filling it only to be painted over.
#include <QRegion>

class QWidget;

namespace ui::detail {

class ElementWidget;

// The widget paints every pixel of its rectangle opaquely, or no longer does.
void setOccluding(ElementWidget* widget, bool on);
// The part of `region` (in `beneath`'s coordinates) that no occluding widget
// painted later in the same window hides.
QRegion unoccluded(QWidget const* beneath, QRegion const& region);
// Whether any widget occludes at all (the common case is none).
bool anyOccluding() noexcept;

}  // namespace ui::detail
