/*
 * Runs the element tree behind UI handles: parent and child links, the measure and arrange passes,
 * and the Qt widgets that show elements, with ElementWidget feeding Qt painting and input back to
 * its element. insertChild and removeChildAt attach or detach a child's widgets to a host and hand
 * it the LayoutRoot, which queues Loaded, while leaving one posts a batched Unloaded. After
 * measure and arrange, applyWidgets walks the tree to place, show, fade, create or drop widgets
 * and to restack them under each hosting ancestor. Widget handlers run through dispatch, which
 * keeps the element alive and counts its depth so that deleteWidget defers deletion while a
 * handler is on the stack.
 */
#include "ui/detail/element.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <algorithm>
#include <atomic>

#include "ui/detail/dispatch.h"
#include "ui/detail/fonts.h"
#include "ui/detail/keys.h"
#include "ui/detail/layout_root.h"
#include "ui/detail/occlusion.h"
#include "ui/detail/drag_routing.h"
#include "ui/detail/pointer_routing.h"
#include "ui/detail/text_layout.h"
#include "ui/detail/window_impl.h"
#include "ui/input_keyboard_source.h"

namespace ui::detail {

namespace {

// Effective size bounds after combining Width/Height with the Min and Max values; Min always wins
// over Max.
struct MinMax {
  double minW, maxW, minH, maxH;
};

// A NaN width or height counts as unset. Example: height 100, minHeight 10, maxHeight 50 gives
// maxH = max(min(100,50),10) = 50 and minH = max(min(50,100),10) = 50. Height 5 with minHeight 10
// gives maxH = minH = 10. An unset height with the same bounds gives maxH 50 and minH 10.
MinMax minMaxOf(UIElementImpl const& e) {
  MinMax m{};
  double h = std::isnan(e.height) ? kInfinity : e.height;
  m.maxH = std::max(std::min(h, e.maxHeight), e.minHeight);
  h = std::isnan(e.height) ? 0 : e.height;
  m.minH = std::max(std::min(m.maxH, h), e.minHeight);
  double w = std::isnan(e.width) ? kInfinity : e.width;
  m.maxW = std::max(std::min(w, e.maxWidth), e.minWidth);
  w = std::isnan(e.width) ? 0 : e.width;
  m.minW = std::max(std::min(m.maxW, w), e.minWidth);
  return m;
}

}  // namespace

// One function-local counter shared by every ElementWidget; dispatch raises and lowers it around
// each handler.
int& dispatchDepth() noexcept {
  static int depth = 0;
  return depth;
}

// ---------------------------------------------------------------- lifetime

UIElementImpl::UIElementImpl() = default;

// Children are moved out first, so children_ is already empty while they are unlinked.
UIElementImpl::~UIElementImpl() {
  auto kids = std::move(children_);
  children_.clear();
  for (auto& k : kids) {
    k->parent_ = nullptr;
    // A child that someone else still holds keeps its widgets, so they must
    // leave ours before ours is deleted.
    if (k.use_count() > 1) {
      k->attachWidgets(nullptr);
      k->setRoot(nullptr);
    }
  }
  // Children owned only here are destroyed now and delete their own widgets before this element
  // deletes its widget, which may be their Qt parent.
  kids.clear();
  deleteWidget();
}

// The owner link is cut first, so any event still queued for the widget reaches a handler that
// returns at once.
void UIElementImpl::deleteWidget() {
  if (!widget_) return;
  widget_->owner = nullptr;
  // While a handler is on the stack the widget may be the one running it, so it is hidden and left
  // to Qt's deferred deletion; with no application object there is no loop to run that, so it is
  // deleted at once.
  if (dispatchDepth() > 0 && QCoreApplication::instance()) {
    widget_->hide();
    widget_->deleteLater();
  } else {
    delete widget_;
  }
  widget_ = nullptr;
}

// ---------------------------------------------------------------- tree

void UIElementImpl::insertChild(size_t index, std::shared_ptr<UIElementImpl> child) {
  // A child that already has a parent, or that is this element or one of its ancestors, is refused
  // before anything changes.
  if (!child) throw hresult_invalid_argument();
  if (child->parent_) throw hresult_error(hresults::E_ELEMENT_HAS_PARENT_, u"Element is already the child of another element.");
  for (auto* p = this; p; p = p->parent_)
    if (p == child.get()) throw hresult_invalid_argument(u"An element cannot be its own ancestor.");
  // An index past the end appends: inserting at 10 into 3 children puts the child at 3.
  index = std::min(index, children_.size());
  child->parent_ = this;
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), child);
  // A hosting element puts the child's widgets in its own widget; otherwise they share this
  // element's host.
  QWidget* target = hostsChildren_ ? childHost() : host_;
  if (target) child->attachWidgets(target);
  child->markStackingDirty();
  childrenChanged();
  invalidateMeasure();
  // The root is set after the widgets are attached, so the Loaded it queues finds the child
  // already placed.
  if (root_) child->setRoot(root_);
  // A child or parent that is disabled must learn its new effective state; a child joining an
  // enabled tree enabled has nothing to change.
  if (!child->effectiveEnabled() || !effectiveEnabled()) child->notifyEnabledChanged();
  child->notifyTextPropertiesChanged();
}

// The removed child is returned so the caller keeps it alive; detaching takes its widgets out and
// unloads it.
std::shared_ptr<UIElementImpl> UIElementImpl::removeChildAt(size_t index) {
  if (index >= children_.size()) throw hresult_error(hresults::E_INVALIDARG_, u"The parameter is incorrect.");
  auto child = children_[index];
  children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(index));
  detachChild(*child);
  childrenChanged();
  invalidateMeasure();
  return child;
}

// Children are moved out first, so detach callbacks see an already empty list.
void UIElementImpl::clearChildren() {
  auto kids = std::move(children_);
  children_.clear();
  for (auto& k : kids) detachChild(*k);
  childrenChanged();
  invalidateMeasure();
}

void UIElementImpl::detachChild(UIElementImpl& child) {
  child.parent_ = nullptr;
  child.attachWidgets(nullptr);
  child.setRoot(nullptr);
  // Ancestors that disabled the child no longer apply, so its enabled state is recomputed.
  child.notifyEnabledChanged();
}

// Linear search by pointer; -1 when the element is not a child.
int UIElementImpl::indexOfChild(UIElementImpl const* child) const noexcept {
  for (size_t i = 0; i < children_.size(); ++i)
    if (children_[i].get() == child) return static_cast<int>(i);
  return -1;
}

// ---------------------------------------------------------------- widgets

QWidget* UIElementImpl::widget() const noexcept { return widget_; }

// Virtual: a scroll viewer may return its moving surface instead of its own widget.
QWidget* UIElementImpl::childHost() const noexcept { return hostsChildren_ ? widget_ : host_; }

// A non-lazy widget is made at once with no parent, hidden until attach and a layout pass place
// it; a lazy one waits for attachWidgets or makeDeferredWidget.
void UIElementImpl::createOwnWidget(bool lazy) {
  ownWidget_ = true;
  lazyWidget_ = lazy;
  if (!lazy) {
    widget_ = new ElementWidget(this);
    widget_->hide();
  }
}

// The setters only touch an existing widget, so a newly made one is given hit testing, tool tip
// and automation name here.
void UIElementImpl::makeWidget() {
  widget_ = new ElementWidget(this, host_);
  widget_->hide();
  if (!hitTestVisible) widget_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  if (!toolTip.empty()) widget_->setToolTip(withLineFeeds(QString::fromStdU16String(toolTip)));
  if (!automationName.empty()) widget_->setAccessibleName(QString::fromStdU16String(automationName));
  // A new widget paints opaque, so the recorded opacity is reset and the next pass applies the
  // element's real value.
  appliedOpacity_ = 1;
  widgetCreated();
  // The children had no host while this widget was gone; they are attached to the new one.
  if (hostsChildren_)
    for (auto& c : children_) c->attachWidgets(childHost());
  markStackingDirty();
  stackingDirty_ = true;
}

// Clearing lazyWidget_ makes the widget count as not droppable in dropWidgets and applyWidgets.
QWidget* UIElementImpl::realizeWidget() {
  if (!widget_ && lazyWidget_) makeWidget();
  // What the caller builds inside cannot be made again: the widget stays.
  lazyWidget_ = false;
  return widget_;
}

// Without a host nothing can be made; a lazy own widget or a needed background widget is made
// here.
void UIElementImpl::makeDeferredWidget() {
  if (widget_ || !host_) return;
  if (lazyWidget_) makeWidget();
  else if (!ownWidget_ && needsBackgroundWidget()) makeBackgroundWidget();
}

// Holders are made outermost first: each one's widget becomes the host of the next one in, and
// makeDeferredWidget does nothing without a host.
void UIElementImpl::realizeDeferredWidgets() {
  std::vector<UIElementImpl*> holders;
  for (auto* p = parent_; p; p = p->parent_)
    if (p->hostsChildren_) holders.push_back(p);
  for (auto it = holders.rbegin(); it != holders.rend(); ++it) (*it)->makeDeferredWidget();
  // Then every element in this subtree gets its widget, parents before their children.
  std::vector<UIElementImpl*> stack{this};
  while (!stack.empty()) {
    auto* e = stack.back();
    stack.pop_back();
    e->makeDeferredWidget();
    for (auto& c : e->children_) stack.push_back(c.get());
  }
}

// Returns whether this element and everything inside it now has no widget.
bool UIElementImpl::dropWidgets() {
  // The focused element keeps what is inside it too.
  if (holdsFocus()) return false;
  bool childrenGone = true;
  // The call comes first so every child is visited even after one refuses.
  for (auto& c : children_) childrenGone = c->dropWidgets() && childrenGone;
  if (!widget_) return childrenGone;
  // An own widget is droppable only while still lazy; a background widget can always be made
  // again.
  bool droppable = ownWidget_ ? lazyWidget_ : true;
  if (!droppable || !childrenGone) return false;
  deleteWidget();
  // The children's widgets lived in this one: they have no host until it is back.
  if (hostsChildren_)
    for (auto& c : children_) c->attachWidgets(nullptr);
  markStackingDirty();
  return true;
}

bool UIElementImpl::holdsFocus() const {
  if (!widget_) return false;
  // Qt's current focus widget, or one inside this widget, counts.
  QWidget* f = QApplication::focusWidget();
  return f && (f == widget_ || widget_->isAncestorOf(f));
}

// An existing widget is only repainted; an element that needs no background makes nothing.
void UIElementImpl::ensureWidget() {
  if (widget_ || !needsBackgroundWidget()) {
    if (widget_) widget_->update();
    return;
  }
  // Without a host, or in a scroll viewer, it is made where it will be shown.
  if (host_ && !dynamic_cast<ViewportSurface*>(host_)) makeBackgroundWidget();
  // The pass is scheduled either way so a widget made here, or left for the viewport pass, gets
  // placed.
  if (root_) root_->schedule();
}

// A background widget never takes focus; it only paints under the children.
void UIElementImpl::makeBackgroundWidget() {
  widget_ = new ElementWidget(this, host_);
  widget_->setFocusPolicy(Qt::NoFocus);
  widget_->hide();
  appliedOpacity_ = 1;
  widgetCreated();
  markStackingDirty();
}

// A null host detaches: the widget is reparented to nothing and hidden.
void UIElementImpl::attachWidgets(QWidget* host) {
  host_ = host;
  // In a scroll viewer the pass makes them, for the elements near the viewport.
  if (!widget_ && host && !dynamic_cast<ViewportSurface*>(host)) {
    if (lazyWidget_) makeWidget();
    else if (!ownWidget_ && needsBackgroundWidget()) ensureWidget();
  }
  if (widget_) {
    // Reparenting only on a real change keeps a widget already in place from being hidden until
    // the next pass.
    if (widget_->parentWidget() != host) {
      widget_->setParent(host);
      widget_->hide();
    }
  }
  // Children of a non-hosting element share the same host; a hosting element's children stay in
  // its own widget.
  if (!hostsChildren_)
    for (auto& c : children_) c->attachWidgets(host);
  markStackingDirty();
}

void UIElementImpl::update() {
  if (widget_) widget_->update();
}

// The flag is set on the owner found below, because only that element restacks in applyWidgets.
void UIElementImpl::markStackingDirty() {
  // The widgets of an element are stacked by the nearest ancestor that hosts
  // children in its own widget, or by the top of the tree.
  UIElementImpl* owner = this;
  for (auto* p = parent_; p; p = p->parent_) {
    owner = p;
    if (p->hostsChildren_) break;
  }
  owner->stackingDirty_ = true;
}

// Children in painting order: by ZIndex, document order among equals.
std::vector<UIElementImpl*> UIElementImpl::childrenByZIndex() const {
  std::vector<UIElementImpl*> order;
  order.reserve(children_.size());
  for (auto& c : children_) order.push_back(c.get());
  std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->zIndex < b->zIndex; });
  return order;
}

// An element with its own widget contributes only that widget; its children are not collected.
void UIElementImpl::collectStacking(std::vector<QWidget*>& out) {
  if (widget_) out.push_back(widget_);
  if (ownWidget_) return;
  for (auto* c : childrenByZIndex()) c->collectStacking(out);
}

// Qt keeps host->children() in stacking order, bottom first, and raise() moves a widget to the
// top, so raising in order leaves the last one topmost.
void UIElementImpl::restack(QWidget* host, std::vector<QWidget*> const& order) {
  if (!host || order.empty()) return;
  // Leave the order alone when it is already right; raising every widget of a
  // large page is quadratic in Qt.
  size_t i = 0;
  bool same = true;
  // Only ElementWidgets are compared; those not in the wanted order are skipped. Example: order A,
  // B with host children B, A fails at B, and A then B are raised.
  for (QObject* o : host->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || !dynamic_cast<ElementWidget*>(w)) continue;
    if (i >= order.size() || order[i] != w) {
      if (std::find(order.begin(), order.end(), w) == order.end()) continue;
      same = false;
      break;
    }
    ++i;
  }
  // A shorter match means a wanted widget is missing from the host in sequence, so it is restacked
  // too.
  if (same && i == order.size()) return;
  for (QWidget* w : order) w->raise();
}

// ---------------------------------------------------------------- properties

void UIElementImpl::setVisibility(Visibility v) {
  if (visibility == v) return;
  visibility = v;
  // Collapsed takes no space, so any change reaches layout.
  invalidateMeasure();
}

void UIElementImpl::setOpacity(double v) {
  // Example: 1.5 becomes 1 and -0.2 becomes 0. Opacity changes no size, so only a pass is
  // scheduled to apply it.
  v = std::clamp(v, 0.0, 1.0);
  if (opacity == v) return;
  opacity = v;
  if (root_) root_->schedule();
}

void UIElementImpl::setHitTestVisible(bool v) {
  // The current value is always pushed to the widget, even when unchanged.
  hitTestVisible = v;
  if (widget_) widget_->setAttribute(Qt::WA_TransparentForMouseEvents, !v);
}

void UIElementImpl::setToolTip(hstring v) {
  toolTip = std::move(v);
  // Background widgets never get a tool tip; makeWidget applies it to a lazily made own widget.
  if (widget_ && ownWidget_) widget_->setToolTip(withLineFeeds(QString::fromStdU16String(toolTip)));
}

void UIElementImpl::setAutomationName(hstring v) {
  automationName = std::move(v);
  if (widget_ && ownWidget_) widget_->setAccessibleName(QString::fromStdU16String(automationName));
}

void UIElementImpl::announceIfLive(QString const& text) {
  // The nearest element with a setting other than Off decides: a Polite parent makes an Off child
  // Polite. extrasIfAny keeps the search from creating extras.
  AutomationLiveSetting live = AutomationLiveSetting::Off;
  for (auto* e = this; e && live == AutomationLiveSetting::Off; e = e->parent())
    if (auto* x = e->extrasIfAny()) live = x->liveSetting;
  if (live == AutomationLiveSetting::Off || !widget_ || !ownWidget_) return;
  // The widget's accessible name is what a screen reader reads; its change is the
  // event that makes it speak. An own automation name stays the name.
  if (automationName.empty()) widget_->setAccessibleName(text);
  if (live == AutomationLiveSetting::Assertive) {
    QAccessibleEvent alert(widget_, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
  }
}

// ---------------------------------------------------------------- layout

void UIElementImpl::invalidateMeasure() {
  // The climb stops at the first ancestor already fully invalid, since its own ancestors were
  // invalidated when it was.
  measureValid_ = false;
  arrangeValid_ = false;
  for (auto* p = parent_; p && (p->measureValid_ || p->arrangeValid_); p = p->parent_) {
    p->measureValid_ = false;
    p->arrangeValid_ = false;
  }
  if (root_) root_->schedule();
}

void UIElementImpl::invalidateArrange() {
  arrangeValid_ = false;
  // Only arrange is cleared up the chain; measured sizes stay valid.
  for (auto* p = parent_; p && p->arrangeValid_; p = p->parent_) p->arrangeValid_ = false;
  if (root_) root_->schedule();
}

// Default panel: each child gets the whole space, and the desired size is the largest child in
// each direction.
Size UIElementImpl::measureOverride(Size available) {
  Size d{};
  for (auto& c : children_) {
    c->measure(available);
    d.Width = std::max(d.Width, c->desired_.Width);
    d.Height = std::max(d.Height, c->desired_.Height);
  }
  return d;
}

// Default panel: every child is arranged over the whole area.
Size UIElementImpl::arrangeOverride(Size finalSize) {
  for (auto& c : children_) c->arrange({0, 0, finalSize.Width, finalSize.Height});
  return finalSize;
}

void UIElementImpl::measure(Size available) {
  if (std::isnan(available.Width) || std::isnan(available.Height))
    throw hresult_invalid_argument(u"Measure was called with a size that is not a number.");
  // A collapsed element wants nothing, but the call is still recorded so a later arrange does not
  // measure it again.
  if (isCollapsed()) {
    desired_ = {};
    unclipped_ = {};
    lastAvailable_ = available;
    measureValid_ = true;
    return;
  }
  // The same available size on a valid measure returns the cached result.
  if (measureValid_ && available == lastAvailable_) return;
  lastAvailable_ = available;

  Thickness const& m = margin;
  // Example: available 200x100 with margin 10 on every side leaves a frame of 180x80, clamped to
  // the Min/Max bounds.
  Size frame{std::max(0.0, available.Width - m.Left - m.Right), std::max(0.0, available.Height - m.Top - m.Bottom)};
  MinMax mm = minMaxOf(*this);
  frame.Width = std::clamp(frame.Width, mm.minW, std::max(mm.minW, mm.maxW));
  frame.Height = std::clamp(frame.Height, mm.minH, std::max(mm.minH, mm.maxH));

  Size d = measureOverride(frame);
  // The unclipped size keeps the content's wish above MaxWidth/MaxHeight; arrange uses it to size
  // the content.
  d.Width = roundLayout(std::max(d.Width, mm.minW));
  d.Height = roundLayout(std::max(d.Height, mm.minH));
  unclipped_ = d;
  d.Width = std::min(d.Width, mm.maxW);
  d.Height = std::min(d.Height, mm.maxH);

  // Margins are added back and the total is capped by the available size: content of 300 with
  // margins 20 in 200 available desires 200.
  double w = d.Width + m.Left + m.Right;
  double h = d.Height + m.Top + m.Bottom;
  w = std::max(0.0, std::min(w, available.Width));
  h = std::max(0.0, std::min(h, available.Height));
  desired_ = {roundLayout(w), roundLayout(h)};
  measureValid_ = true;
}

void UIElementImpl::arrange(Rect finalRect) {
  if (std::isnan(finalRect.Width) || std::isnan(finalRect.Height) || std::isinf(finalRect.Width) ||
      std::isinf(finalRect.Height))
    throw hresult_invalid_argument(u"Arrange was called with a size that is not finite.");
  if (isCollapsed()) {
    render_ = {};
    offset_ = {finalRect.X, finalRect.Y};
    lastFinal_ = finalRect;
    arrangeValid_ = true;
    return;
  }
  // A stale measure is redone with the last available size, or with the arrange size when the
  // element was never measured (lastAvailable_ starts at -1).
  if (!measureValid_) {
    measure(lastAvailable_.Width >= 0 ? lastAvailable_ : Size{finalRect.Width, finalRect.Height});
  }
  // The same rectangle on a valid arrange returns the cached result.
  if (arrangeValid_ && finalRect == lastFinal_) return;
  lastFinal_ = finalRect;

  Thickness const& m = margin;
  Size client{std::max(0.0, finalRect.Width - m.Left - m.Right), std::max(0.0, finalRect.Height - m.Top - m.Bottom)};
  Size size = client;
  // Non-stretched content gets its unclipped desired size; stretched gets the space inside the
  // margins, but never less than it wants and never more than its Max allows.
  if (hAlign != HorizontalAlignment::Stretch) size.Width = unclipped_.Width;
  if (vAlign != VerticalAlignment::Stretch) size.Height = unclipped_.Height;
  size.Width = std::max(size.Width, unclipped_.Width);
  size.Height = std::max(size.Height, unclipped_.Height);
  MinMax mm = minMaxOf(*this);
  size.Width = std::min(size.Width, std::max(unclipped_.Width, mm.maxW));
  size.Height = std::min(size.Height, std::max(unclipped_.Height, mm.maxH));
  size = {roundLayout(size.Width), roundLayout(size.Height)};

  Size ink = arrangeOverride(size);
  render_ = {roundLayout(ink.Width), roundLayout(ink.Height)};
  // What is shown is the render size cut down to MaxWidth/MaxHeight.
  Size clipped{std::min(render_.Width, mm.maxW), std::min(render_.Height, mm.maxH)};

  HorizontalAlignment ha = hAlign;
  // Content larger than its slot is pinned to the top-left instead of being centered outside it.
  if (ha == HorizontalAlignment::Stretch && clipped.Width > client.Width) ha = HorizontalAlignment::Left;
  VerticalAlignment va = vAlign;
  if (va == VerticalAlignment::Stretch && clipped.Height > client.Height) va = VerticalAlignment::Top;
  double ox = 0, oy = 0;
  // Example: a client 180 wide with content 100 wide gives 40 for Center and 80 for Right. Stretch
  // centers too, which only matters when MaxWidth keeps the content narrower than the slot.
  if (ha == HorizontalAlignment::Center || ha == HorizontalAlignment::Stretch) ox = (client.Width - clipped.Width) / 2;
  else if (ha == HorizontalAlignment::Right) ox = client.Width - clipped.Width;
  if (va == VerticalAlignment::Center || va == VerticalAlignment::Stretch) oy = (client.Height - clipped.Height) / 2;
  else if (va == VerticalAlignment::Bottom) oy = client.Height - clipped.Height;
  offset_ = {roundLayout(finalRect.X + m.Left + ox), roundLayout(finalRect.Y + m.Top + oy)};
  arrangeValid_ = true;
}

// Sums each ancestor's offset and child origin: an element at (5,5) in a panel at (10,20) whose
// content scrolled to origin (0,-30) sits at (15,-5).
Point UIElementImpl::originInRoot() const noexcept {
  Point p = offset_;
  for (auto* e = parent_; e; e = e->parent_) {
    Point c = e->childOrigin();
    p.X += e->offset_.X + c.X;
    p.Y += e->offset_.Y + c.Y;
  }
  return p;
}

namespace {

// Touching edges count: an empty element at the border of the area is in it.
bool meets(Rect const& a, Rect const& b) noexcept {
  // Example: a zero-width element at x = 100 meets an area spanning 0 to 100.
  return a.X <= b.X + b.Width && b.X <= a.X + a.Width && a.Y <= b.Y + b.Height && b.Y <= a.Y + a.Height;
}

// Stops below hosting elements: their children's widgets sit inside the hosting widget and are
// hidden with it.
void hideHosted(UIElementImpl& e) {
  if (QWidget* w = e.widget(); w && !w->isHidden()) w->hide();
  if (!e.hostsChildren())
    for (auto& c : e.children()) hideHosted(*c);
}

void applyOpacity(ElementWidget* w, double opacity, LayoutRoot* pass) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
  // A widget with nothing inside paints itself translucent; an effect, which
  // renders to a picture first, is only for widgets holding others. Fading
  // elements (storyboards) are mostly of the first kind.
  bool leaf = !w->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  // 0.999 or more counts as opaque, so rounding near 1 leaves no effect in place.
  if (opacity >= 0.999 || leaf) {
    if (effect) w->setGraphicsEffect(nullptr);
    double paint = opacity >= 0.999 ? 1.0 : opacity;
    if (w->paintOpacity != paint) {
      w->paintOpacity = paint;
      // Inside a pass the repaint is queued on the pass; otherwise the widget asks Qt directly.
      if (pass) pass->queueRepaint(w);
      else w->update();
    }
    return;
  }
  // With an effect the widget paints at full strength and the effect alone fades it, so the two
  // never multiply.
  w->paintOpacity = 1;
  if (!effect) {
    effect = new QGraphicsOpacityEffect(w);
    w->setGraphicsEffect(effect);
  }
  effect->setOpacity(opacity);
}

}  // namespace

void UIElementImpl::applyWidgets(Point origin, double inheritedOpacity, bool shown, LayoutRoot* events,
                                 ViewArea const& view) {
  // Hidden branches keep their widgets but hide them; they are neither made nor dropped here.
  if (!shown || isCollapsed() || layoutHidden) {
    hideHosted(*this);
    return;
  }
  Rect const bounds{origin.X, origin.Y, render_.Width, render_.Height};
  // Elements meeting the near area get widgets; between near and far they keep whatever they have,
  // so small scrolls do not make and drop widgets back and forth.
  if (!view.bounded || meets(bounds, view.near)) {
    makeDeferredWidget();
  } else if (widget_ && !meets(bounds, view.far) && (ownWidget_ ? lazyWidget_ : true)) {
    // Far from the viewport: what can be made again goes (a control drops
    // the widgets inside it with its own).
    if (hostsChildren_) dropWidgets();
    else if (!holdsFocus()) {
      // A non-hosting element deletes only its own widget, and only when the focus is not in it;
      // dropWidgets checks focus for hosting ones.
      deleteWidget();
      markStackingDirty();
    }
  }
  // Opacities multiply down the tree: 0.5 inherited times 0.5 own applies 0.25.
  double op = inheritedOpacity * opacity;
  if (widget_) {
    QRect g(static_cast<int>(std::lround(origin.X)), static_cast<int>(std::lround(origin.Y)),
            static_cast<int>(std::lround(render_.Width)), static_cast<int>(std::lround(render_.Height)));
    if (widget_->geometry() != g) widget_->setGeometry(g);
    if (widget_->isHidden()) widget_->show();
    // The opacity is touched only when it changed since the last pass.
    if (op != appliedOpacity_) {
      applyOpacity(widget_, op, events);
      appliedOpacity_ = op;
    }
  }
  // SizeChanged is queued only when the render size differs from the one last reported.
  if (events && render_ != reportedSize) {
    events->queueSizeChanged(this, reportedSize, render_);
    reportedSize = render_;
  }
  // Children of an element with its own widget start again from 1; other children inherit the
  // product.
  double childOpacity = ownWidget_ ? 1.0 : op;
  ViewArea const inner = hostsChildren_ ? childViewArea(origin, view) : view;
  for (auto& c : children_) {
    // A hosting element's children are positioned inside its widget; the others share its host, so
    // its origin is added.
    Point co = hostsChildren_ ? c->offset_ : Point{origin.X + c->offset_.X, origin.Y + c->offset_.Y};
    c->applyWidgets(co, childOpacity, true, events, inner);
  }
  // Restacking is done only by the elements that markStackingDirty targets: hosting elements and
  // the top of the tree.
  if (stackingDirty_ && (hostsChildren_ || !parent_)) {
    std::vector<QWidget*> order;
    QWidget* container = nullptr;
    if (hostsChildren_) {
      container = childHost();
      for (auto* k : childrenByZIndex()) k->collectStacking(order);
    } else {
      container = host_;
      collectStacking(order);
    }
    restack(container, order);
  }
  // Cleared on every element, including those that never restack.
  stackingDirty_ = false;
}

// ---------------------------------------------------------------- live tree

namespace {

// One job raises the Unloaded of every element that left before it runs: a
// cleared list of thousands of rows posts one event to the loop, not thousands.
void raiseUnloadedLater(std::weak_ptr<Object> element) {
  // The list is shared by all calls; only the call that finds it empty posts the job, later ones
  // just add to it.
  static std::vector<std::weak_ptr<Object>> leaving;
  leaving.push_back(std::move(element));
  if (leaving.size() > 1) return;
  bool const posted = postToUi([] {
    auto elements = std::move(leaving);
    leaving.clear();
    for (auto& w : elements) {
      // Weak references skip elements already destroyed before the job runs.
      auto e = std::static_pointer_cast<UIElementImpl>(w.lock());
      if (!e) continue;
      // Each handler's exception is reported on its own, so one failure does not stop the rest.
      try {
        e->unloaded(e->handle(), RoutedEventArgs(e->handle()));
      } catch (...) {
        reportUnhandled(std::current_exception());
      }
    }
  });
  // Clearing also lets the next call post again, since only a call that finds the list empty
  // posts.
  if (!posted) leaving.clear();  // the loop has ended: nothing will raise them
}

}  // namespace

void UIElementImpl::setRoot(LayoutRoot* root) {
  if (root_ == root) return;
  LayoutRoot* old = root_;
  // Children switch before this element, so its Loaded or Unloaded comes after theirs.
  for (auto& c : children_) c->setRoot(root);
  root_ = root;
  // Only an element that raised Loaded gets Unloaded; its reported size is reset so the next load
  // reports SizeChanged again.
  if (old && loadedRaised) {
    loadedRaised = false;
    reportedSize = {};
    raiseUnloadedLater(weak_from_this());
  }
  // Moving between roots both unloads and queues Loaded; layout flags are cleared so the new root
  // measures and arranges it.
  if (root) {
    root->queueLoaded(this);
    measureValid_ = false;
    arrangeValid_ = false;
  }
}

WindowImpl* UIElementImpl::window() const noexcept { return root_ ? root_->window() : nullptr; }

// ---------------------------------------------------------------- enabled

bool UIElementImpl::effectiveEnabled() const noexcept {
  // Disabled when this element or any ancestor reports not locally enabled.
  for (auto const* e = this; e; e = e->parent_)
    if (!e->localEnabled()) return false;
  return true;
}

// Each element in the subtree gets enabledChanged, parents first.
void UIElementImpl::notifyEnabledChanged() {
  enabledChanged();
  for (auto& c : children_) c->notifyEnabledChanged();
}

// ---------------------------------------------------------------- inherited text properties

QColor UIElementImpl::inheritedForeground() const {
  // The nearest ancestor that provides a value wins; the element's own provided value is not
  // consulted. Defaults are white, 14, Normal weight and an empty family.
  for (auto const* e = parent_; e; e = e->parent_)
    if (auto c = e->providedForeground()) return *c;
  return QColor(0xFF, 0xFF, 0xFF);
}

double UIElementImpl::inheritedFontSize() const {
  for (auto const* e = parent_; e; e = e->parent_)
    if (auto s = e->providedFontSize()) return *s;
  return 14;
}

FontWeight UIElementImpl::inheritedFontWeight() const {
  for (auto const* e = parent_; e; e = e->parent_)
    if (auto w = e->providedFontWeight()) return *w;
  return FontWeights::Normal();
}

hstring UIElementImpl::inheritedFontFamily() const {
  for (auto const* e = parent_; e; e = e->parent_)
    if (auto f = e->providedFontFamily()) return *f;
  return {};
}

void UIElementImpl::notifyTextPropertiesChanged() {
  textPropertiesChanged();
  for (auto& c : children_) c->notifyTextPropertiesChanged();
}

// ---------------------------------------------------------------- input

void UIElementImpl::mousePress(QMouseEvent* e) { e->ignore(); }
void UIElementImpl::mouseRelease(QMouseEvent* e) { e->ignore(); }
void UIElementImpl::mouseMove(QMouseEvent* e) { e->ignore(); }
void UIElementImpl::wheel(QWheelEvent* e) { e->ignore(); }

void UIElementImpl::keyPress(QKeyEvent* e) {
  if (routeKey(e, true)) e->accept();
  else e->ignore();
}

void UIElementImpl::keyRelease(QKeyEvent* e) {
  if (routeKey(e, false)) e->accept();
  else e->ignore();
}

// Depth-first, in document order: the first own widget that can take focus, skipping collapsed and
// disabled children.
QWidget* UIElementImpl::focusTarget() const {
  if (ownWidget_ && widget_ && widget_->focusPolicy() != Qt::NoFocus) return widget_;
  for (auto& c : children_) {
    if (c->isCollapsed() || !c->effectiveEnabled()) continue;
    if (QWidget* w = c->focusTarget()) return w;
  }
  return nullptr;
}

bool UIElementImpl::routeKey(QKeyEvent* e, bool down) {
  // The modifiers are noted before any handler runs.
  noteInputModifiers(static_cast<uint32_t>(e->modifiers().toInt()));
  KeyRoutedEventArgs args(handle(), virtualKeyOf(e), e->isAutoRepeat(), keyStatusOf(e, down), nativeKeyOf(e));
  // Hold every element on the route: a handler may remove it from the tree.
  std::vector<std::shared_ptr<UIElementImpl>> route;
  // Each element from this one to the top of the tree gets the same args; the first handler that
  // marks them handled stops the bubbling.
  for (auto* el = this; el; el = el->parent_) route.push_back(el->self());
  for (auto& el : route) {
    if (down) el->keyDown(el->handle(), args);
    else el->keyUp(el->handle(), args);
    if (args.Handled()) return true;
  }
  // The Menu key and Shift+F10 open the context flyout, as a right click does.
  if (down && !e->isAutoRepeat() &&
      (e->key() == Qt::Key_Menu || (e->key() == Qt::Key_F10 && (e->modifiers() & Qt::ShiftModifier))))
    return openContextFlyout(*this);
  return false;
}

// Made on first use; extrasIfAny reads without creating.
ElementExtras& UIElementImpl::extras() {
  if (!extras_) extras_ = std::make_unique<ElementExtras>();
  return *extras_;
}

// ---------------------------------------------------------------- names

std::shared_ptr<UIElementImpl> UIElementImpl::findName(hstring_view wanted) {
  // Name scopes are searched from this element up; the first entry whose element is still alive
  // wins, and the topmost element reached is remembered.
  UIElementImpl* top = this;
  for (auto* e = this; e; e = e->parent_) {
    if (e->nameScope) {
      for (auto& [n, w] : *e->nameScope)
        if (n == wanted)
          if (auto found = w.lock()) return found;
    }
    top = e;
  }
  // Elements made in code are not in a page's name scope; look through the tree.
  std::vector<UIElementImpl*> stack{top};
  // Pre-order search of the whole tree; children are pushed in reverse so they are visited in
  // document order.
  while (!stack.empty()) {
    auto* e = stack.back();
    stack.pop_back();
    if (e->name == wanted) return e->self();
    for (auto it = e->children_.rbegin(); it != e->children_.rend(); ++it) stack.push_back(it->get());
  }
  return nullptr;
}

// ---------------------------------------------------------------- widget

ElementWidget::ElementWidget(UIElementImpl* o, QWidget* parent) : QWidget(parent), owner(o) {
  // No system background: the element paints its own, and uncovered areas show what is under it.
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  // Whether a drop lands is decided by the elements (AllowDrop).
  setAcceptDrops(true);
  // PointerMoved comes with no button held too, as in WinUI (a remote
  // pointer follows the local one).
  setMouseTracking(true);
}

template <class F>
void ElementWidget::dispatch(F&& f) {
  if (!owner) return;
  ++dispatchDepth();
  try {
    // Holding a reference keeps the element alive while a handler removes it from the tree.
    auto keep = owner->shared_from_this();
    f(*owner);
  } catch (...) {
    reportUnhandled(std::current_exception());
  }
  --dispatchDepth();
}

void ElementWidget::paintEvent(QPaintEvent* e) {
  if (!owner) return;
  // What an opaque picture above hides is not filled only to be covered.
  QRegion shown;
  // The region is computed only when some occluder exists; a fully covered widget is not painted
  // at all.
  bool const occluded = anyOccluding() && (shown = unoccluded(this, e->region())) != e->region();
  if (occluded && shown.isEmpty()) return;
  QPainter p(this);
  if (occluded) p.setClipRegion(shown);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  if (paintOpacity < 1) p.setOpacity(paintOpacity);
  owner->paint(p);
}

// Pointer events are routed through the element tree once, from the element
// under the pointer (or the one holding the capture) up; a handler that marks
// one handled also keeps the control's own reaction from running.
void ElementWidget::mousePressEvent(QMouseEvent* e) {
  if (!owner) return e->ignore();
  dispatch([e](UIElementImpl& o) {
    if (routeMouse(o, e)) return e->accept();
    o.mousePress(e);
  });
}
// A double click is routed and handled as a second press.
void ElementWidget::mouseDoubleClickEvent(QMouseEvent* e) {
  if (!owner) return e->ignore();
  dispatch([e](UIElementImpl& o) {
    if (routeMouse(o, e)) return e->accept();
    o.mousePress(e);
  });
}
void ElementWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (!owner) return e->ignore();
  dispatch([e](UIElementImpl& o) {
    // Tap detection runs after every release, handled or not.
    bool handled = routeMouse(o, e);
    if (!handled) o.mouseRelease(e);
    else e->accept();
    routeTap(o, e);
  });
}
void ElementWidget::mouseMoveEvent(QMouseEvent* e) {
  if (!owner) return e->ignore();
  dispatch([e](UIElementImpl& o) {
    if (routeMouse(o, e)) return e->accept();
    o.mouseMove(e);
  });
}
void ElementWidget::enterEvent(QEnterEvent* e) {
  dispatch([e](UIElementImpl& o) {
    raiseHover(o, true, e->position());
    o.hoverChanged(true);
  });
}
void ElementWidget::leaveEvent(QEvent*) {
  dispatch([this](UIElementImpl& o) {
    // Leave events carry no position, so the cursor's current one is mapped into the widget.
    raiseHover(o, false, mapFromGlobal(QCursor::pos()));
    o.hoverChanged(false);
  });
}
void ElementWidget::dragEnterEvent(QDragEnterEvent* e) {
  if (!owner) return e->ignore();
  dispatch([e](UIElementImpl& o) { routeDrag(o, e, DragPhase::Enter); });
}
void ElementWidget::dragMoveEvent(QDragMoveEvent* e) {
  if (!owner) return e->ignore();
  dispatch([e](UIElementImpl& o) { routeDrag(o, e, DragPhase::Over); });
}
// A drag leave carries no position and needs no element; the routing module tracks the target.
void ElementWidget::dragLeaveEvent(QDragLeaveEvent*) {
  dispatch([](UIElementImpl&) { routeDragLeave(); });
}
void ElementWidget::dropEvent(QDropEvent* e) {
  if (!owner) return e->ignore();
  dispatch([e](UIElementImpl& o) { routeDrag(o, e, DragPhase::Drop); });
}
void ElementWidget::wheelEvent(QWheelEvent* e) {
  if (!owner) return e->ignore();
  dispatch([e](UIElementImpl& o) {
    if (routeWheel(o, e)) return e->accept();
    o.wheel(e);
  });
}
// Tab and Shift+Tab go to KeyDown before they move the focus, as in WinUI:
// a handler that marks them handled keeps them (a remote picture gets Tab).
bool ElementWidget::event(QEvent* e) {
  // Only the widget holding focus routes the key, as in keyPressEvent.
  if (e->type() == QEvent::KeyPress && owner && QApplication::focusWidget() == this) {
    auto* k = static_cast<QKeyEvent*>(e);
    if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) &&
        !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      bool handled = false;
      dispatch([k, &handled](UIElementImpl& o) { handled = o.routeKey(k, true); });
      if (handled) {
        k->accept();
        return true;
      }
      // Not taken: the focus moves, and the key is not routed a second time.
      return QWidget::event(e);
    }
  }
  return QWidget::event(e);
}

// Keys are routed once, from the element that has focus, up through its
// parents; a key that Qt passes on to parent widgets is not routed again.
void ElementWidget::keyPressEvent(QKeyEvent* e) {
  // A key Qt passes on from a child widget is ignored here: routeKey already bubbled it through
  // the parents.
  if (!owner || QApplication::focusWidget() != this) return e->ignore();
  dispatch([e](UIElementImpl& o) { o.keyPress(e); });
}
void ElementWidget::keyReleaseEvent(QKeyEvent* e) {
  if (!owner || QApplication::focusWidget() != this) return e->ignore();
  dispatch([e](UIElementImpl& o) { o.keyRelease(e); });
}
void ElementWidget::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  // Only Tab and Backtab count as keyboard focus; clicks and program calls do not.
  bool keyboard = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason;
  dispatch([keyboard](UIElementImpl& o) {
    o.focusChanged(true, keyboard);
    raiseFocus(o, true);
  });
}
void ElementWidget::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  dispatch([](UIElementImpl& o) {
    o.focusChanged(false, false);
    raiseFocus(o, false);
  });
}

}  // namespace ui::detail
