#pragma once
// Qt's drag and drop events routed to the elements' DragEnter, DragOver,
// DragLeave and Drop, and drags started from elements with CanDrag or from
// the rows of a list with CanDragItems.
#include <functional>

#include "ui/drag_drop.h"

class QDropEvent;
class QMimeData;
class QMouseEvent;

namespace ui::detail {

class UIElementImpl;

enum class DragPhase { Enter, Over, Drop };
void routeDrag(UIElementImpl& hit, QDropEvent* e, DragPhase phase);
void routeDragLeave();

DragData dragDataOf(QMimeData const* mime);
QMimeData* mimeOf(DragData const& data);

// Called on pointer moves with the left button held; starts a drag when the
// pointer went far enough from where it was pressed on a drag source.
void maybeStartDrag(UIElementImpl& pressed, QMouseEvent* e);
void dragPressed(UIElementImpl& pressed, QMouseEvent* e);

// How a drag is carried out; QDrag by default. Tests take the data here.
using DragRunner = std::function<void(QMimeData* mime, DataPackageOperation requested)>;
void setDragRunner(DragRunner runner);

}  // namespace ui::detail
