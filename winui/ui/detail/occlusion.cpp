#include "ui/detail/occlusion.h"

#include <QGraphicsEffect>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "ui/detail/element.h"

namespace ui::detail {

namespace {

// Few at a time (one per session picture); a list is quicker than a set.
std::vector<QPointer<ElementWidget>>& occluders() {
  static std::vector<QPointer<ElementWidget>> list;
  return list;
}

// Whether `above` is painted after `below` in their window: a descendant
// paints over its ancestors, a later sibling over an earlier one.
bool paintsAfter(QWidget const* above, QWidget const* below) {
  if (below->isAncestorOf(above)) return true;
  QWidget const* child = above;
  for (QWidget const* parent = above->parentWidget(); parent; child = parent, parent = parent->parentWidget()) {
    if (parent != below && !parent->isAncestorOf(below)) continue;
    if (parent == below) return true;
    QWidget const* other = below;
    while (other->parentWidget() != parent) other = other->parentWidget();
    QObjectList const& order = parent->children();
    return order.indexOf(const_cast<QWidget*>(child)) > order.indexOf(const_cast<QWidget*>(other));
  }
  return false;
}

// The occluder's rectangle as its ancestors clip it, in window coordinates;
// empty when a translucent effect composes it over what lies beneath.
QRect shownRect(ElementWidget const* w) {
  if (w->paintOpacity < 1) return {};
  QRect r = w->rect();
  for (QWidget const* x = w; !x->isWindow(); x = x->parentWidget()) {
    if (x->graphicsEffect()) return {};
    r = r.translated(x->pos()) & x->parentWidget()->rect();
    if (r.isEmpty()) return {};
  }
  return r;
}

}  // namespace

void setOccluding(ElementWidget* widget, bool on) {
  auto& list = occluders();
  list.erase(std::remove_if(list.begin(), list.end(), [&](auto const& p) { return !p || p == widget; }), list.end());
  if (on) list.emplace_back(widget);
}

bool anyOccluding() noexcept { return !occluders().empty(); }

QRegion unoccluded(QWidget const* beneath, QRegion const& region) {
  QRegion left = region;
  QWidget const* window = beneath->window();
  QPoint origin;
  bool originKnown = false;
  for (auto const& p : occluders()) {
    ElementWidget const* w = p.data();
    if (!w || w == beneath || w->window() != window || !w->isVisible() || !paintsAfter(w, beneath)) continue;
    QRect const shown = shownRect(w);
    if (shown.isEmpty()) continue;
    if (!originKnown) {
      origin = beneath->mapTo(window, QPoint());
      originKnown = true;
    }
    left -= shown.translated(-origin);
    if (left.isEmpty()) break;
  }
  return left;
}

}  // namespace ui::detail
