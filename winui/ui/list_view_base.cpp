/*
 * Implements ListView and GridView. It keeps one Entry per item (the item, an optional
 * SelectorItemImpl container, a selected flag, a measured extent and a realized flag) and realises
 * containers only for lines in a band around the scroll offset. ItemCollection edits items through
 * the ItemsOwner calls insertItem, removeItem, setItem and clearItems. Selection lives both in the
 * per-entry flags and in selectedOrder_, which commit rebuilds before it raises SelectionChanged.
 * Layout runs measureOverride and then arrangeOverride; both call layoutItems, which measures the
 * realised rows, updates the average height used for rows not yet measured and settles offset_
 * against pending scroll requests. Containers pass presses, taps, keys and drags to their owning
 * list, and the handle classes at the end forward to the implementation.
 */
#include "ui/list_view_base.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>

#include "ui/detail/dispatch.h"
#include "ui/detail/layout_root.h"
#include "ui/detail/list_impl.h"
#include "ui/detail/scroll_bars.h"
#include "ui/scroll_viewer.h"

namespace ui {

namespace detail {

namespace {
// Height given to any list line, or to a grid cell, before anything has been measured.
constexpr double kDefaultLine = 40;
// Lines realised beyond the viewport on each side, as a share of its height.
constexpr double kCacheViewports = 0.5;


// Null for items that are not elements, such as boxed values, so only real elements are checked
// for an existing parent.
std::shared_ptr<UIElementImpl> elementOf(IInspectable const& o) { return std::dynamic_pointer_cast<UIElementImpl>(o.get_shared()); }
}  // namespace

// ---------------------------------------------------------------- container

SelectorItemImpl::SelectorItemImpl(bool gridItem) : grid(gridItem) {
  // List rows get side padding and a 40 minimum height; grid cells keep the defaults.
  if (!grid) {
    padding = {16, 0, 12, 0};
    minHeight = 40;
  }
  hContent = HorizontalAlignment::Left;
  vContent = VerticalAlignment::Center;
  cornerRadius = {4, 4, 4, 4};
  updateFocusPolicy();
}

void SelectorItemImpl::setSelected(bool v) {
  // An owned container found in its list changes selection through the list, so the selection mode
  // and SelectionChanged apply and the list sets `selected` itself; only an unowned container
  // stores the flag directly.
  if (owner) {
    int i = owner->indexOfContainer(this);
    if (i >= 0) return owner->setSelected(static_cast<size_t>(i), v);
  }
  selected = v;
  update();
}

void SelectorItemImpl::mousePress(QMouseEvent* e) {
  // Other buttons and disabled items are ignored, so the event can go on to other handlers.
  if (e->button() != Qt::LeftButton || !effectiveEnabled()) return e->ignore();
  pressed = true;
  if (tabStop && widget_) widget_->setFocus(Qt::MouseFocusReason);
  if (owner) owner->itemPressed(this);
  update();
  e->accept();
}

void SelectorItemImpl::mouseRelease(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return e->ignore();
  bool was = pressed;
  pressed = false;
  update();
  e->accept();
  // A tap needs the press and the release both on this item: a press that is dragged off and
  // released outside only clears pressed. The owner hears of it only while the item is still owned
  // and enabled.
  if (was && widget_ && widget_->rect().contains(e->position().toPoint()) && owner && effectiveEnabled())
    owner->itemTapped(this, e->modifiers());
}

void SelectorItemImpl::mouseMove(QMouseEvent* e) {
  if (!widget_) return e->ignore();
  bool inside = widget_->rect().contains(e->position().toPoint());
  // Repaints only when the hover state changes, not on every move.
  if (hovered != inside) {
    hovered = inside;
    update();
  }
  e->accept();
}

void SelectorItemImpl::keyPress(QKeyEvent* e) {
  // Keys that routeKey takes never reach the list's navigation in itemKey.
  if (routeKey(e, true)) return e->accept();
  if (owner && owner->itemKey(this, e)) return e->accept();
  e->ignore();
}

bool SelectorItemImpl::itemDragData(DataPackage const& data) { return owner && owner->startItemDrag(this, data); }

// Returns false only when item dragging is off or the container is no longer in this list; a
// cancelled drag still returns true, with its data emptied.
bool ListViewBaseImpl::startItemDrag(SelectorItemImpl* c, DataPackage const& data) {
  if (!canDragItems) return false;
  int i = indexOfContainer(c);
  if (i < 0) return false;
  // The row under the pointer first, then the other selected rows.
  std::vector<IInspectable> items{entries_[static_cast<size_t>(i)].item};
  // Example: with rows 2 then 7 selected, dragging row 7 carries [7, 2], while dragging unselected
  // row 5 carries only [5].
  if (entries_[static_cast<size_t>(i)].selected)
    for (auto const& s : *selectedOrder_)
      if (!(s == items.front())) items.push_back(s);
  // Keeps the list referenced while handlers run, since a handler may drop the last other
  // reference to it.
  auto keep = self();
  DragItemsStartingEventArgs args(items, data);
  dragItemsStarting(handle(), args);
  // A cancelled drag carries nothing, whatever the handler put in first.
  if (args.Cancel()) return data.data()->text.reset(), data.data()->files.clear(), true;
  // The row's own DragStarting may add to the data.
  if (auto* x = c->extrasIfAny(); x && x->canDrag) {
    DragStartingEventArgs rowArgs(c->handle(), data);
    x->dragStarting(c->handle(), rowArgs);
    if (rowArgs.Cancel()) data.data()->text.reset(), data.data()->files.clear();
  }
  return true;
}

void SelectorItemImpl::paint(QPainter& p) {
  // Starts from the background brush; the marks below replace it rather than blend with it.
  std::optional<QColor> fill = paintColor(background);
  // A list whose rows can be neither selected nor clicked shows them as they
  // are: no hover or press marks (a chat's bubbles carry their own colours).
  if (owner && owner->mode == ListViewSelectionMode::None && !owner->itemClickEnabled) {
    paintChrome(p, fill, paintColor(borderBrush));
    paintFocus(p);
    return;
  }
  // Selected rows get a translucent white fill whose alpha is 0x0C when pressed, 0x15 when hovered
  // and 0x10 otherwise.
  if (selected) fill = QColor(0xFF, 0xFF, 0xFF, pressed ? 0x0C : hovered ? 0x15 : 0x10);
  else if (pressed) fill = palette::controlFillPressed();
  else if (hovered) fill = palette::controlFillHover();
  paintChrome(p, fill, paintColor(borderBrush));
  if (selected && !grid) {
    Size s = renderSize();
    // The left accent pill is 3 wide and centred: a 40-high row gives h = 16 at y = 12, and a
    // 20-high row gives h = 12 at y = 4.
    double h = std::min(16.0, s.Height - 8);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(palette::accent());
    p.drawRoundedRect(QRectF(0, (s.Height - h) / 2, 3, h), 1.5, 1.5);
    p.restore();
  } else if (selected && grid) {
    Size s = renderSize();
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(palette::accent(), 2));
    // The 2-wide stroke is inset by 1 so it stays inside the cell's bounds.
    p.drawPath(roundedPath(QRectF(1, 1, s.Width - 2, s.Height - 2), cornerRadius));
    p.restore();
  }
  paintFocus(p);
}

// ---------------------------------------------------------------- list

ListViewBaseImpl::ListViewBaseImpl(bool grid) : grid_(grid) {
  realizeWidget();
  setHostsChildren(true);
  hContent = HorizontalAlignment::Stretch;
  // Containers' widgets live on surface_, and placeBar moves it up by offset_ to scroll; the bar
  // sits on top of it.
  surface_ = new QWidget(widget_);
  surface_->setAttribute(Qt::WA_NoSystemBackground);
  bar_ = new ThinScrollBar(Qt::Vertical, widget_);
  bar_->setFocusPolicy(Qt::NoFocus);
  bar_->hide();
  // Only user moves of the bar scroll: placeBar sets syncing_ while it sets the value, so its own
  // updates do not come back through scrollTo.
  QObject::connect(bar_, &QScrollBar::valueChanged, &context_, [this](int v) {
    if (!syncing_) scrollTo(v);
  });
  // The list itself takes no tab focus; keyboard focus goes to its containers.
  tabStop = false;
  updateFocusPolicy();
}

ListViewBaseImpl::~ListViewBaseImpl() {
  // Containers are shared and may outlive the list, so their raw owner pointer is cleared to stop
  // them calling into it.
  for (auto& e : entries_)
    if (e.container) e.container->owner = nullptr;
}

QWidget* ListViewBaseImpl::childHost() const noexcept { return surface_; }

IInspectable ListViewBaseImpl::itemAt(size_t i) const {
  if (i >= entries_.size()) throw hresult_out_of_bounds();
  return entries_[i].item;
}

// i may equal the size to append. An item that is itself a container is adopted and keeps its
// selected flag unless the mode is None; any other element must have no parent; other values get a
// container only when realised.
void ListViewBaseImpl::insertItem(size_t i, IInspectable const& item) {
  if (i > entries_.size()) throw hresult_out_of_bounds();
  Entry e;
  e.item = item;
  if (auto c = std::dynamic_pointer_cast<SelectorItemImpl>(item.get_shared())) {
    // A container already owned by any list is refused, as is an element with a parent.
    if (c->owner) throw hresult_error(hresults::E_ELEMENT_HAS_PARENT_, u"Element is already the child of another element.");
    c->owner = this;
    e.container = c;
    e.selected = c->selected && mode != ListViewSelectionMode::None;
    c->selected = e.selected;
  } else if (auto el = elementOf(item); el && el->parent()) {
    throw hresult_error(hresults::E_ELEMENT_HAS_PARENT_, u"Element is already the child of another element.");
  }
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(i), std::move(e));
  // The anchor keeps naming the same item: anchor 3 with an insert at 2 becomes 4. An anchor of -1
  // stays, since i is never negative.
  if (anchor_ >= static_cast<int>(i)) ++anchor_;
  // Only an adopted container that was already selected gets here; Single mode deselects the
  // others so one remains, all in one SelectionChanged.
  if (entries_[i].selected) {
    Change ch;
    if (mode == ListViewSelectionMode::Single)
      for (size_t k = 0; k < entries_.size(); ++k)
        if (k != i && entries_[k].selected) {
          entries_[k].selected = false;
          if (entries_[k].container) entries_[k].container->selected = false;
          ch.removed.push_back(entries_[k].item);
        }
    ch.added.push_back(item);
    commit(ch);
  }
  invalidateMeasure();
}

// The container stays in the entry with its state; only its widgets and its place among the
// children go, and realize puts it back.
void ListViewBaseImpl::unrealize(size_t i) {
  Entry& e = entries_[i];
  if (!e.realized) return;
  e.realized = false;
  auto c = e.container;
  c->dropWidgets();
  int at = indexOfChild(c.get());
  if (at >= 0) removeChildAt(static_cast<size_t>(at));
}

void ListViewBaseImpl::removeItem(size_t i) {
  if (i >= entries_.size()) throw hresult_out_of_bounds();
  unrealize(i);
  // The entry is moved out before the erase so its item and container are still there for the
  // cleanup and the event below.
  Entry e = std::move(entries_[i]);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  if (e.container) {
    e.container->owner = nullptr;
    // Clears press and hover so a container put into another list shows no old marks.
    e.container->pressed = e.container->hovered = false;
    // A container made here lets go of the item, which may go elsewhere.
    if (e.container != e.item.get_shared()) e.container->setContent(nullptr);
  }
  // Removes the row's measured height from the running sum, so estimate stays the average of rows
  // still present; grids keep no per-row extent.
  if (!std::isnan(e.extent) && !grid_) {
    knownSum_ -= e.extent;
    --knownCount_;
  }
  // A removed anchor is cleared, and an anchor after the removed item moves down by one.
  if (anchor_ == static_cast<int>(i)) anchor_ = -1;
  else if (anchor_ > static_cast<int>(i)) --anchor_;
  if (e.selected) {
    Change ch;
    ch.removed.push_back(e.item);
    commit(ch);
  }
  invalidateMeasure();
}

// A selected item at i is reported as removed; the new item is selected only if it is a container
// already marked selected.
void ListViewBaseImpl::setItem(size_t i, IInspectable const& item) {
  if (i >= entries_.size()) throw hresult_out_of_bounds();
  removeItem(i);
  insertItem(i, item);
}

void ListViewBaseImpl::clearItems() {
  Change ch;
  for (auto& e : entries_)
    if (e.selected) ch.removed.push_back(e.item);
  // Containers leave first, so no child is detached one by one.
  for (auto& c : children()) c->dropWidgets();
  clearChildren();
  for (auto& e : entries_)
    if (e.container) {
      e.container->owner = nullptr;
      e.container->pressed = e.container->hovered = false;
      if (e.container != e.item.get_shared()) e.container->setContent(nullptr);
    }
  // The vector is cleared after the move because a moved-from vector is valid but its contents are
  // unspecified.
  retire(std::move(entries_));
  entries_.clear();
  // Every layout and scroll value returns to an empty list's state, including any pinning to the
  // end or pending scroll.
  knownSum_ = 0;
  knownCount_ = 0;
  anchor_ = -1;
  offset_ = 0;
  pinnedToEnd_ = false;
  pendingScroll_ = -1;
  maxWidth_ = 0;
  cell_ = {};
  // One SelectionChanged lists every item that was selected.
  commit(ch);
  invalidateMeasure();
}

// Thousands of rows are freed a slice at a time from the event loop (each
// turn frees a quarter of a millisecond's worth), so a cleared list shows at once; their memory is a few megabytes that the
// next turns give back. The rows have left the tree and have no widgets.
void ListViewBaseImpl::retire(std::vector<Entry>&& rows) {
  // Fewer than 256 rows are freed at once when `rows` goes out of scope.
  if (rows.size() < 256) return;
  retired_.push_back(std::move(rows));
  // A slice already posted will reach these rows too, so no second one is posted.
  if (retiring_) return;
  // The weak pointer keeps a pending slice from holding the list alive; if the list is gone, its
  // batches go with it.
  retiring_ = postToUi([weak = weak_from_this()] {
    if (auto self = std::static_pointer_cast<ListViewBaseImpl>(weak.lock())) self->retireSlice();
  });
  // When posting fails, every waiting batch is freed now.
  if (!retiring_) retired_.clear();
}

// Frees up to 250 rows per turn, taken from the end of the oldest batch so nothing shifts.
// Example: batches of 300 and 1000 rows lose 250, then 50 plus 200, and so on, with a new turn
// posted while any remain.
void ListViewBaseImpl::retireSlice() {
  constexpr size_t kSlice = 250;
  size_t n = 0;
  while (!retired_.empty() && n < kSlice) {
    auto& rows = retired_.front();
    size_t take = std::min(kSlice - n, rows.size());
    rows.erase(rows.end() - static_cast<std::ptrdiff_t>(take), rows.end());
    n += take;
    if (rows.empty()) retired_.erase(retired_.begin());
  }
  retiring_ = !retired_.empty() && postToUi([weak = weak_from_this()] {
    if (auto self = std::static_pointer_cast<ListViewBaseImpl>(weak.lock())) self->retireSlice();
  });
  if (!retiring_) retired_.clear();
}

int ListViewBaseImpl::indexOfItem(IInspectable const& item) const noexcept {
  // Linear search by equality; for duplicates the first index wins.
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].item == item) return static_cast<int>(i);
  return -1;
}

int ListViewBaseImpl::indexOfContainer(UIElementImpl const* c) const noexcept {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].container.get() == c) return static_cast<int>(i);
  return -1;
}

// Null when i is out of range or the item has never had a container; unrealised rows keep theirs.
std::shared_ptr<SelectorItemImpl> ListViewBaseImpl::containerAt(size_t i) const {
  return i < entries_.size() ? entries_[i].container : nullptr;
}

// ---------------------------------------------------------------- selection

void ListViewBaseImpl::commit(Change& c) {
  // An empty change raises no event.
  if (c.removed.empty() && c.added.empty()) return;
  auto order = std::make_shared<std::vector<IInspectable>>();
  order->reserve(selectedOrder_->size() + c.added.size());
  // The new order is the old one without the removed items, followed by the added ones. Example:
  // [A, B] with A removed and C added becomes [B, C].
  for (auto const& it : *selectedOrder_)
    if (std::find(c.removed.begin(), c.removed.end(), it) == c.removed.end()) order->push_back(it);
  for (auto const& it : c.added) order->push_back(it);
  selectedOrder_ = order;
  auto keep = self();
  SelectionChangedEventArgs args(handle(), ItemVectorView(std::make_shared<std::vector<IInspectable>>(std::move(c.removed))),
                                 ItemVectorView(std::make_shared<std::vector<IInspectable>>(std::move(c.added))));
  selectionChanged(handle(), args);
}

int ListViewBaseImpl::selectedIndex() const noexcept {
  // Gives the index of the earliest item still selected, not the lowest index: select row 5 and
  // then Ctrl-click row 2, and the result is 5.
  if (selectedOrder_->empty()) return -1;
  return indexOfItem(selectedOrder_->front());
}

void ListViewBaseImpl::selectRange(int from, int to) {
  // Callers give the ends in either order; an index below 0 selects nothing.
  if (from > to) std::swap(from, to);
  if (from < 0) from = to = -1;
  Change ch;
  // Only entries whose state changes are reported. Example: with 3, 4 and 6 selected,
  // selectRange(2, 4) adds 2 and removes 6.
  for (size_t k = 0; k < entries_.size(); ++k) {
    bool want = static_cast<int>(k) >= from && static_cast<int>(k) <= to;
    Entry& e = entries_[k];
    if (e.selected == want) continue;
    e.selected = want;
    if (e.container) {
      e.container->selected = want;
      e.container->update();
    }
    (want ? ch.added : ch.removed).push_back(e.item);
  }
  commit(ch);
}

void ListViewBaseImpl::selectOnly(int index) {
  // A negative index clears the whole selection.
  if (index < 0) return selectRange(-1, -1);
  selectRange(index, index);
}

void ListViewBaseImpl::setSelected(size_t index, bool on) {
  // Out-of-range indexes are ignored. Turning an entry on in Single mode goes through selectOnly
  // so the others are cleared; all other cases touch one entry.
  if (index >= entries_.size()) return;
  if (on && mode == ListViewSelectionMode::Single) return selectOnly(static_cast<int>(index));
  Entry& e = entries_[index];
  if (e.selected == on) return;
  e.selected = on;
  if (e.container) {
    e.container->selected = on;
    e.container->update();
  }
  Change ch;
  (on ? ch.added : ch.removed).push_back(e.item);
  commit(ch);
}

void ListViewBaseImpl::selectAll() {
  // On an empty list, selectRange(0, -1) swaps to (-1, 0), becomes (-1, -1) and changes nothing.
  if (mode == ListViewSelectionMode::Multiple || mode == ListViewSelectionMode::Extended)
    selectRange(0, static_cast<int>(entries_.size()) - 1);
}

void ListViewBaseImpl::setMode(ListViewSelectionMode m) {
  if (mode == m) return;
  mode = m;
  // Switching to None clears everything; switching to Single with several selected keeps only the
  // earliest selected.
  if (m == ListViewSelectionMode::None) selectOnly(-1);
  else if (m == ListViewSelectionMode::Single && selectedOrder_->size() > 1) selectOnly(selectedIndex());
}

// Lists do nothing on a press; selection waits for the tap.
void ListViewBaseImpl::itemPressed(SelectorItemImpl*) {}

void ListViewBaseImpl::itemTapped(SelectorItemImpl* c, Qt::KeyboardModifiers mods) {
  auto keep = self();
  int i = indexOfContainer(c);
  if (i < 0) return;
  // The item is read before the selection events, since their handlers may change the list.
  IInspectable item = entries_[static_cast<size_t>(i)].item;
  bool ctrl = mods & Qt::ControlModifier, shift = mods & Qt::ShiftModifier;
  switch (mode) {
    case ListViewSelectionMode::None: break;
    case ListViewSelectionMode::Single:
      // In Single mode, Ctrl-clicking the selected row clears it. In Extended mode Shift selects
      // anchor..i in place of the rest and leaves the anchor where it is; Ctrl toggles one row.
      if (ctrl && entries_[static_cast<size_t>(i)].selected) selectOnly(-1);
      else selectOnly(i);
      anchor_ = i;
      break;
    case ListViewSelectionMode::Multiple:
      setSelected(static_cast<size_t>(i), !entries_[static_cast<size_t>(i)].selected);
      anchor_ = i;
      break;
    case ListViewSelectionMode::Extended:
      if (shift) {
        selectRange(anchor_ >= 0 ? anchor_ : i, i);
      } else if (ctrl) {
        setSelected(static_cast<size_t>(i), !entries_[static_cast<size_t>(i)].selected);
        anchor_ = i;
      } else {
        selectOnly(i);
        anchor_ = i;
      }
      break;
  }
  // ItemClick follows the selection change and is raised in every mode when enabled.
  if (itemClickEnabled) itemClick(handle(), ItemClickEventArgs(handle(), item));
}

void ListViewBaseImpl::moveFocus(int index, Qt::KeyboardModifiers mods) {
  if (entries_.empty()) return;
  // Example: Down on the last of 10 rows asks for 10 and is clamped to 9.
  index = std::clamp(index, 0, static_cast<int>(entries_.size()) - 1);
  scrollIntoView(static_cast<size_t>(index));
  // A layout pass right after the scroll request builds the target's container before focus is
  // given to it.
  if (root()) root()->runPass();
  // A list as tall as its rows scrolls with the page around it: the viewer
  // brings the row into view, and the passes after it realise the row.
  for (int pass = 0; grows_ && root() && pass < 3; ++pass) {
    auto const& e = entries_[static_cast<size_t>(index)];
    if (e.realized && e.container->widget()) break;
    bringIntoOuterView(static_cast<size_t>(index));
    root()->runPass();
  }
  auto c = entries_[static_cast<size_t>(index)].container;
  // Focus moves only when the container has a widget after those passes.
  if (c && c->widget()) c->widget()->setFocus(Qt::TabFocusReason);
  bool shift = mods & Qt::ShiftModifier, ctrl = mods & Qt::ControlModifier;
  // Moves with Ctrl only move focus, and Multiple mode never selects on a move.
  if (mode == ListViewSelectionMode::Single && !ctrl) {
    selectOnly(index);
    anchor_ = index;
  } else if (mode == ListViewSelectionMode::Extended && !ctrl) {
    if (shift) {
      selectRange(anchor_ >= 0 ? anchor_ : index, index);
    } else {
      selectOnly(index);
      anchor_ = index;
    }
  }
}

bool ListViewBaseImpl::itemKey(SelectorItemImpl* c, QKeyEvent* e) {
  int i = indexOfContainer(c);
  if (i < 0) return false;
  // step is the number of items per line. page is the number of lines that fit the viewport minus
  // one (at least 1), times step: a 400-high list with 40-high rows gives 9, and a grid with
  // 100-high cells and 4 columns gives 3 × 4 = 12.
  int step = static_cast<int>(perLine());
  int page = std::max(1, static_cast<int>(viewport_.Height / std::max(1.0, grid_ ? cell_.Height : estimate())) - 1) * step;
  auto mods = e->modifiers();
  switch (e->key()) {
    case Qt::Key_Down: moveFocus(i + step, mods); return true;
    case Qt::Key_Up: moveFocus(i - step, mods); return true;
    case Qt::Key_Right:
      // Lists pass Left and Right on, so other handlers get them.
      if (!grid_) return false;
      moveFocus(i + 1, mods);
      return true;
    case Qt::Key_Left:
      if (!grid_) return false;
      moveFocus(i - 1, mods);
      return true;
    case Qt::Key_Home: moveFocus(0, mods); return true;
    case Qt::Key_End: moveFocus(static_cast<int>(entries_.size()) - 1, mods); return true;
    case Qt::Key_PageDown: moveFocus(i + page, mods); return true;
    case Qt::Key_PageUp: moveFocus(i - page, mods); return true;
    case Qt::Key_Space:
      // Held-down Space is taken but does nothing more.
      if (e->isAutoRepeat()) return true;
      // Space toggles in Multiple mode or with Ctrl in Extended mode, and selects only this row
      // otherwise; the anchor moves in every mode.
      if (mode == ListViewSelectionMode::Multiple || (mode == ListViewSelectionMode::Extended && (mods & Qt::ControlModifier)))
        setSelected(static_cast<size_t>(i), !entries_[static_cast<size_t>(i)].selected);
      else if (mode != ListViewSelectionMode::None)
        selectOnly(i);
      anchor_ = i;
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      if (e->isAutoRepeat()) return true;
      auto keep = self();
      // Enter selects only this row in Single mode, or in Extended mode without Ctrl, and then
      // raises ItemClick when enabled.
      if (mode == ListViewSelectionMode::Single || (mode == ListViewSelectionMode::Extended && !(mods & Qt::ControlModifier)))
        selectOnly(i);
      if (itemClickEnabled) itemClick(handle(), ItemClickEventArgs(handle(), entries_[static_cast<size_t>(i)].item));
      return true;
    }
    case Qt::Key_A:
      // Ctrl+A is taken only where several rows can be selected; otherwise it goes on to other
      // handlers.
      if ((mods & Qt::ControlModifier) && mode != ListViewSelectionMode::Single && mode != ListViewSelectionMode::None) {
        selectAll();
        return true;
      }
      return false;
    default: return false;
  }
}

// ---------------------------------------------------------------- layout

double ListViewBaseImpl::estimate() const noexcept {
  if (grid_) return cell_.Height > 0 ? cell_.Height : kDefaultLine;
  // Example: measured rows of 30, 40 and 50 give 120 / 3 = 40 for every unmeasured row.
  return knownCount_ ? knownSum_ / static_cast<double>(knownCount_) : kDefaultLine;
}

double ListViewBaseImpl::lineExtent(size_t line) const noexcept {
  // All grid lines share the cell height; list lines use their measured height, or the estimate
  // while it is NaN.
  if (grid_) return estimate();
  double e = entries_[line].extent;
  return std::isnan(e) ? estimate() : e;
}

void ListViewBaseImpl::realize(size_t i) {
  Entry& e = entries_[i];
  // Only items without a container get one made here, with the item as content and the entry's
  // selection; ContainerContentChanging therefore comes once per made container, not on each
  // realisation.
  if (!e.container) {
    auto c = std::make_shared<SelectorItemImpl>(grid_);
    c->owner = this;
    c->selected = e.selected;
    c->setContent(e.item);
    e.container = c;
    // The page fills the container now, so only rows that come into view
    // are ever built.
    if (!containerContentChanging.empty()) {
      auto keep = self();
      containerContentChanging(handle().as<ListViewBase>(),
                               ContainerContentChangingEventArgs(c, e.item, static_cast<int32_t>(i)));
      // The handler may have changed the items: find the entry again.
      if (i >= entries_.size() || entries_[i].container != c) return;
    }
  }
  // The entry is fetched again because a handler may have changed entries_ and left `e` dangling.
  Entry& now = entries_[i];
  if (now.realized) return;
  now.realized = true;
  // Appended last, so the order of the children follows realisation, not the item order.
  insertChild(children().size(), now.container);
}

size_t ListViewBaseImpl::realizedCount() const noexcept { return children().size(); }

void ListViewBaseImpl::layoutItems(double width, double height) {
  size_t n = entries_.size();
  if (n == 0) {
    extent_ = 0;
    firstLine_ = lastLine_ = 0;
    return;
  }
  // A list as tall as its rows realises them all, unless an enclosing
  // scroll viewer showed where it looks.
  bool all = !std::isfinite(height) || (grows_ && height >= extent_ - 0.5);
  // bandLo_ and bandHi_ record the band this pass used: the outer viewer's wish when realising all
  // (NaN when none is known), otherwise unbounded. childViewArea compares its next wish with them.
  bandLo_ = all ? wantLo_ : -kInfinity;
  bandHi_ = all ? wantHi_ : kInfinity;
  double itemWidth = std::isfinite(width) ? width : kInfinity;
  if (grid_) {
    // Every cell takes the first item's size.
    realize(0);
    entries_[0].container->measure({kInfinity, kInfinity});
    cell_ = entries_[0].container->desiredSize();
    size_t fit = cell_.Width > 0 && std::isfinite(width) ? static_cast<size_t>(width / cell_.Width) : n;
    columns_ = std::max<size_t>(1, fit);
    if (maxPerLine > 0) columns_ = std::min<size_t>(columns_, static_cast<size_t>(maxPerLine));
    itemWidth = cell_.Width;
  }
  size_t lines = lineCount();
  // The band reaches half a viewport beyond each side, at least 100: a height of 300 realises
  // offset−150 to offset+450. A full layout needs no margin.
  double cache = all ? 0 : std::max(height * kCacheViewports, 100.0);
  std::vector<char> keep(n, 0);
  // Item 0 always stays in a grid, because the cell size is taken from it.
  if (grid_) keep[0] = 1;
  // Up to four rounds: each measurement may change the estimate and so where the offset must be;
  // the loop stops once the offset holds.
  for (int round = 0; round < 4; ++round) {
    if (!all) applyPendingScroll(height);
    double lo = all ? (std::isnan(bandLo_) ? -kInfinity : bandLo_) : offset_ - cache;
    double hi = all ? (std::isnan(bandHi_) ? kInfinity : bandHi_) : offset_ + height + cache;
    // The first line that reaches into the realised band.
    size_t line = 0;
    double pos = 0;
    while (line < lines && pos + lineExtent(line) <= lo) pos += lineExtent(line++);
    firstLine_ = line;
    firstTop_ = pos;
    maxWidth_ = 0;
    // At least one line is realised even when the band is empty.
    while (line < lines && (pos < hi || line == firstLine_)) {
      double ext = 0;
      for (size_t k = line * perLine(); k < std::min(n, (line + 1) * perLine()); ++k) {
        realize(k);
        keep[k] = 1;
        auto& c = entries_[k].container;
        // List rows get the full width and unbounded height; grid cells get the cell's height.
        c->measure({itemWidth, grid_ ? cell_.Height : kInfinity});
        Size d = c->desiredSize();
        maxWidth_ = std::max(maxWidth_, d.Width);
        ext = std::max(ext, grid_ ? cell_.Height : d.Height);
        if (!grid_) {
          double& known = entries_[k].extent;
          // A first measurement adds to the count; later ones add only the change: a row measured
          // 40 and then 55 adds 15 to the sum.
          if (std::isnan(known)) {
            ++knownCount_;
            knownSum_ += d.Height;
          } else {
            knownSum_ += d.Height - known;
          }
          known = d.Height;
        }
      }
      pos += ext;
      ++line;
    }
    lastLine_ = line;
    lastBottom_ = pos;
    // Summed again with the estimate the rows just measured changed, so
    // the next round finds its lines where this extent puts them.
    double total = 0;
    for (size_t l = 0; l < lines; ++l) total += lineExtent(l);
    extent_ = total;
    if (all) break;
    double maxOffset = std::max(0.0, extent_ - height);
    // A view pinned to the end follows the end as the extent changes; otherwise the offset only
    // shrinks when the content becomes too short.
    double want = pinnedToEnd_ ? maxOffset : std::min(offset_, maxOffset);
    if (want == offset_ && !pendingMoves(height)) break;
    offset_ = want;
  }
  // The container with the keyboard focus stays, as in WinUI, so keys keep
  // working after the wheel scrolled it away.
  for (size_t k = 0; k < n; ++k)
    if (!keep[k] && entries_[k].realized && !entries_[k].container->holdsFocus()) unrealize(k);
}

double ListViewBaseImpl::lineTop(size_t line) const noexcept {
  // Cost grows with the line number. Example: lines of 40 and 40, then rows estimated at 45, give
  // lineTop(3) = 125.
  double top = 0;
  for (size_t l = 0; l < line; ++l) top += lineExtent(l);
  return top;
}

Size ListViewBaseImpl::measureOverride(Size available) {
  Size inner = innerAvailable(available);
  // An unbounded height means the list is as tall as its rows, usually inside a scroll viewer.
  grows_ = !std::isfinite(inner.Height);
  layoutItems(inner.Width, inner.Height);
  Size c = chrome();
  double w = std::isfinite(inner.Width) ? std::max(maxWidth_, 0.0) : maxWidth_;
  // A grid is only as wide as the columns its items fill: 2 items, 4 columns and a 120 cell give
  // 240.
  if (grid_) w = std::min(inner.Width, cell_.Width * static_cast<double>(std::min(columns_, std::max<size_t>(1, entries_.size()))));
  return {std::min(w, inner.Width) + c.Width, std::min(extent_, inner.Height) + c.Height};
}

Size ListViewBaseImpl::arrangeOverride(Size finalSize) {
  inner_ = innerRect(finalSize);
  // viewport_ set here feeds itemKey's paging and placeBar.
  viewport_ = {inner_.Width, inner_.Height};
  // The final height may differ from the measured one: realise for it.
  layoutItems(inner_.Width, inner_.Height);
  // The pending scroll was applied in the layoutItems just run, so it is dropped.
  pendingScroll_ = -1;
  size_t n = entries_.size();
  double pos = firstTop_;
  for (size_t line = firstLine_; line < lastLine_; ++line) {
    double ext = 0;
    for (size_t k = line * perLine(), col = 0; k < std::min(n, (line + 1) * perLine()); ++k, ++col) {
      auto& c = entries_[k].container;
      double h = grid_ ? cell_.Height : c->desiredSize().Height;
      if (grid_) c->arrange({static_cast<double>(col) * cell_.Width, pos, cell_.Width, cell_.Height});
      else c->arrange({0, pos, inner_.Width, h});
      ext = std::max(ext, h);
    }
    pos += ext;
  }
  // Containers kept outside the band (the focused one, a grid's first) go
  // where they belong.
  for (size_t k = 0; k < n; ++k) {
    size_t line = k / perLine();
    if (!entries_[k].realized || (line >= firstLine_ && line < lastLine_)) continue;
    auto& c = entries_[k].container;
    double top = lineTop(line);
    if (grid_) c->arrange({static_cast<double>(k % perLine()) * cell_.Width, top, cell_.Width, cell_.Height});
    else c->arrange({0, top, inner_.Width, c->desiredSize().Height});
  }
  placeBar();
  return finalSize;
}

ViewArea ListViewBaseImpl::childViewArea(Point posInHost, ViewArea const& view) const {
  auto* self = const_cast<ListViewBaseImpl*>(this);
  // With no bounded outer view, the wished band is cleared, and a growing list that had one
  // measures again to realise all its rows.
  if (!view.bounded) {
    bool const was = !std::isnan(wantLo_);
    wantLo_ = wantHi_ = std::numeric_limits<double>::quiet_NaN();
    if (was && grows_) self->invalidateMeasure();
    return {};
  }
  // Moves the outer areas into the list's scrolled inner coordinates. Example: a list at Y 200 in
  // its host, with no inset and no offset, turns a near area at Y 500 into one at Y 300.
  double const dx = posInHost.X + inner_.X, dy = posInHost.Y + inner_.Y - offset_;
  auto moved = [&](Rect r) { return Rect{r.X - dx, r.Y - dy, r.Width, r.Height}; };
  ViewArea const inner{true, moved(view.near), moved(view.far)};
  // Rows are realised for the far area, so small scrolls find them made; a
  // new pass comes when the near area leaves what the last one realised.
  wantLo_ = inner.far.Y;
  wantHi_ = inner.far.Y + inner.far.Height;
  if (grows_ && !entries_.empty()) {
    // The visible part of the near area, clipped to the list, counts as uncovered when it runs
    // more than half a pixel past the realised rows.
    double const lo = std::max(0.0, inner.near.Y), hi = std::min(extent_, inner.near.Y + inner.near.Height);
    bool const uncovered = lo < hi && (lo < firstTop_ - 0.5 || hi > lastBottom_ + 0.5);
    // A list laid out before it knew the view realised every row: it gives
    // back the ones far from the view. The same band again cannot realise
    // more: no pass after pass.
    if ((uncovered || std::isnan(bandLo_)) && !(wantLo_ == bandLo_ && wantHi_ == bandHi_)) self->invalidateMeasure();
  }
  return inner;
}

void ListViewBaseImpl::bringIntoOuterView(size_t index) {
  // Only the nearest enclosing ScrollViewer is asked. The row's top is taken in that viewer's
  // content from root origins, and the view moves just enough: v 100, height 300 and a row from
  // 380 to 420 give offset 120.
  UIElementImpl* content = this;
  for (auto* p = parent(); p; content = p, p = p->parent()) {
    auto viewer = p->handle().try_as<ScrollViewer>();
    if (!viewer) continue;
    size_t const line = index / perLine();
    double const top = originInRoot().Y + inner_.Y + lineTop(line) - content->originInRoot().Y;
    double const bottom = top + lineExtent(line), v = viewer.VerticalOffset(), h = viewer.ViewportHeight();
    if (top < v) viewer.ChangeView(std::nullopt, top, std::nullopt);
    else if (bottom > v + h) viewer.ChangeView(std::nullopt, bottom - h, std::nullopt);
    return;
  }
}

void ListViewBaseImpl::placeBar() {
  // The surface moves up by offset_ and is as tall as the content or the viewport, so containers
  // arranged in list coordinates scroll with it.
  surface_->setGeometry(static_cast<int>(std::lround(inner_.X)), static_cast<int>(std::lround(inner_.Y - offset_)),
                        static_cast<int>(std::lround(inner_.Width)), static_cast<int>(std::lround(std::max(extent_, viewport_.Height))));
  surface_->show();
  syncing_ = true;
  double s = scrollable();
  bar_->setRange(0, static_cast<int>(std::lround(s)));
  bar_->setPageStep(std::max(1, static_cast<int>(std::lround(viewport_.Height))));
  bar_->setSingleStep(static_cast<int>(kWheelStep));
  bar_->setValue(static_cast<int>(std::lround(offset_)));
  Size r = renderSize();
  bar_->setGeometry(static_cast<int>(std::lround(r.Width)) - kScrollBarWidth, 0, kScrollBarWidth, static_cast<int>(std::lround(r.Height)));
  // The bar shows only when more than half a pixel can scroll, and is raised above the surface.
  bar_->setVisible(s > 0.5);
  if (s > 0.5) bar_->raise();
  syncing_ = false;
}

void ListViewBaseImpl::scrollTo(double y) {
  double s = scrollable();
  // Scrolling to or past the end pins the view there, so rows added later keep it at the bottom.
  pinnedToEnd_ = y >= s && s > 0;
  y = std::clamp(y, 0.0, std::max(0.0, s));
  // The same offset while not pinned changes nothing and triggers no layout.
  if (y == offset_ && !pinnedToEnd_) return;
  offset_ = y;
  invalidateMeasure();
}

// Rows not laid out yet only have an estimated place, and a list filled just
// now has not been laid out at all: the request is kept and met by the next
// layout pass, round after round as the rows near the target are measured.
// The last row pins the view to the end, which is exact whatever the
// heights of the rows above it.
void ListViewBaseImpl::scrollIntoView(size_t index) {
  if (index >= entries_.size()) return;
  pendingScroll_ = static_cast<long>(index);
  invalidateMeasure();
}

double ListViewBaseImpl::pendingOffset(double height) const noexcept {
  // The view moves the least it can: a row above goes to the top, a row below ends flush at the
  // bottom. Example: offset 0, height 400, a row at 600 that is 40 high gives 240.
  size_t line = static_cast<size_t>(pendingScroll_) / perLine();
  double top = lineTop(line);
  double ext = lineExtent(line);
  if (top < offset_) return top;
  if (top + ext > offset_ + height) return top + ext - height;
  return offset_;
}

void ListViewBaseImpl::applyPendingScroll(double height) {
  if (pendingScroll_ < 0) return;
  // A target removed since the request is dropped.
  if (static_cast<size_t>(pendingScroll_) >= entries_.size()) {
    pendingScroll_ = -1;
    return;
  }
  // A target on the last line pins the view to the end instead of taking an estimated offset.
  if (static_cast<size_t>(pendingScroll_) / perLine() + 1 == lineCount()) {
    // Start at the estimated end, so the first round builds the rows there
    // and not those at the top.
    if (!pinnedToEnd_) offset_ = std::max(0.0, lineTop(lineCount()) - height);
    pinnedToEnd_ = true;
    return;
  }
  pinnedToEnd_ = false;
  offset_ = std::max(0.0, pendingOffset(height));
}

bool ListViewBaseImpl::pendingMoves(double height) const noexcept {
  // True while another round would still move the offset by more than half a pixel.
  if (pendingScroll_ < 0 || static_cast<size_t>(pendingScroll_) >= entries_.size() || pinnedToEnd_) return false;
  return std::abs(pendingOffset(height) - offset_) > 0.5;
}

void ListViewBaseImpl::wheel(QWheelEvent* e) {
  double dy = e->angleDelta().y();
  if (dy == 0 || scrollable() <= 0) return e->ignore();
  // 120 units make one notch of kWheelStep; positive deltas scroll up. Example: 240 moves up two
  // steps.
  double next = std::clamp(offset_ - dy / 120.0 * kWheelStep, 0.0, scrollable());
  // Ignored when nothing moves, so an enclosing viewer can take the wheel.
  if (next == offset_) return e->ignore();
  scrollTo(next);
  e->accept();
}

// Only the list's own chrome; rows paint themselves.
void ListViewBaseImpl::paint(QPainter& p) { paintChrome(p, paintColor(background), paintColor(borderBrush)); }

}  // namespace detail

using detail::ListViewBaseImpl;
using detail::SelectorItemImpl;

UI_DEFINE_IS_TYPE(ItemsControl, ListViewBaseImpl)
UI_DEFINE_IS_TYPE(ListViewBase, ListViewBaseImpl)
UI_DEFINE_IS_TYPE(SelectorItem, SelectorItemImpl)

bool ListView::is_type(detail::Object const* o) noexcept {
  // ListView and GridView share one implementation and are told apart by typeName; item types are
  // told apart by the grid flag.
  auto* l = dynamic_cast<ListViewBaseImpl const*>(o);
  return l && l->typeName() == "ListView";
}
bool GridView::is_type(detail::Object const* o) noexcept {
  auto* l = dynamic_cast<ListViewBaseImpl const*>(o);
  return l && l->typeName() == "GridView";
}
bool ListViewItem::is_type(detail::Object const* o) noexcept {
  auto* c = dynamic_cast<SelectorItemImpl const*>(o);
  return c && !c->grid;
}
bool GridViewItem::is_type(detail::Object const* o) noexcept {
  auto* c = dynamic_cast<SelectorItemImpl const*>(o);
  return c && c->grid;
}

namespace {
ListViewBaseImpl* L(IInspectable const& h) { return detail::impl_of<ListViewBaseImpl>(h); }
// Reaches the owner's item calls through the ItemsOwner interface.
detail::ItemsOwner* LO(std::shared_ptr<detail::Object> const& o) { return dynamic_cast<detail::ItemsOwner*>(o.get()); }
}  // namespace

// ---- ItemCollection

uint32_t ItemCollection::Size() const { return static_cast<uint32_t>(LO(owner_)->size()); }
IInspectable ItemCollection::GetAt(uint32_t i) const { return LO(owner_)->itemAt(i); }
void ItemCollection::SetAt(uint32_t i, IInspectable const& item) const { LO(owner_)->setItem(i, item); }
// Appends by inserting at the current size.
void ItemCollection::Append(IInspectable const& item) const { LO(owner_)->insertItem(LO(owner_)->size(), item); }
void ItemCollection::InsertAt(uint32_t i, IInspectable const& item) const { LO(owner_)->insertItem(i, item); }
void ItemCollection::RemoveAt(uint32_t i) const { LO(owner_)->removeItem(i); }
void ItemCollection::RemoveAtEnd() const {
  // An empty collection throws instead of removing.
  if (LO(owner_)->size() == 0) throw hresult_out_of_bounds();
  LO(owner_)->removeItem(LO(owner_)->size() - 1);
}
void ItemCollection::Clear() const { LO(owner_)->clearItems(); }
// index is left untouched when the item is not found.
bool ItemCollection::IndexOf(IInspectable const& item, uint32_t& index) const {
  int i = LO(owner_)->indexOfItem(item);
  if (i < 0) return false;
  index = static_cast<uint32_t>(i);
  return true;
}

// ---- ItemVectorView

IInspectable ItemVectorView::GetAt(uint32_t index) const {
  if (index >= Size()) throw hresult_out_of_bounds();
  return (*items_)[index];
}
bool ItemVectorView::IndexOf(IInspectable const& item, uint32_t& index) const {
  for (uint32_t i = 0; i < Size(); ++i)
    if ((*items_)[i] == item) {
      index = i;
      return true;
    }
  return false;
}
std::vector<IInspectable>::const_iterator ItemVectorView::begin() const {
  // An empty static vector gives a matching begin and end for a view without items.
  static const std::vector<IInspectable> none;
  return items_ ? items_->begin() : none.begin();
}
std::vector<IInspectable>::const_iterator ItemVectorView::end() const {
  static const std::vector<IInspectable> none;
  return items_ ? items_->end() : none.end();
}

// ---- ItemsControl

ItemCollection ItemsControl::Items() const { return ItemCollection(get_shared()); }
DependencyObject ItemsControl::ContainerFromItem(IInspectable const& item) const {
  int i = L(*this)->indexOfItem(item);
  // For duplicate items, this is the first one's container.
  return i < 0 ? DependencyObject(nullptr) : ContainerFromIndex(i);
}
DependencyObject ItemsControl::ContainerFromIndex(int32_t index) const {
  if (index < 0) return nullptr;
  auto c = L(*this)->containerAt(static_cast<size_t>(index));
  return c ? DependencyObject(detail::take, c) : DependencyObject(nullptr);
}
int32_t ItemsControl::IndexFromContainer(DependencyObject const& container) const {
  return L(*this)->indexOfContainer(dynamic_cast<detail::UIElementImpl const*>(container.get_impl()));
}
IInspectable ItemsControl::ItemFromContainer(DependencyObject const& container) const {
  int i = IndexFromContainer(container);
  return i < 0 ? IInspectable(nullptr) : L(*this)->itemAt(static_cast<size_t>(i));
}

// ---- SelectorItem

bool SelectorItem::IsSelected() const { return detail::impl_of<SelectorItemImpl>(*this)->selected; }
// Routes through the owning list when there is one, so selection rules and events apply.
void SelectorItem::IsSelected(bool v) const { detail::impl_of<SelectorItemImpl>(*this)->setSelected(v); }
ListViewItem::ListViewItem() : ListViewItem(detail::take, std::make_shared<SelectorItemImpl>(false)) {}
GridViewItem::GridViewItem() : GridViewItem(detail::take, std::make_shared<SelectorItemImpl>(true)) {}

// ---- ListViewBase

ListViewSelectionMode ListViewBase::SelectionMode() const { return L(*this)->mode; }
void ListViewBase::SelectionMode(ListViewSelectionMode v) const { L(*this)->setMode(v); }
ItemVectorView ListViewBase::SelectedItems() const { return L(*this)->selectedItems(); }
int32_t ListViewBase::SelectedIndex() const { return L(*this)->selectedIndex(); }
void ListViewBase::SelectedIndex(int32_t v) const {
  // Values past the end throw; in None mode the call is ignored; a negative value clears; any
  // other value replaces the whole selection, even in Multiple mode.
  if (v >= static_cast<int32_t>(L(*this)->size())) throw hresult_invalid_argument();
  if (L(*this)->mode == ListViewSelectionMode::None) return;
  L(*this)->selectOnly(v < 0 ? -1 : v);
}
IInspectable ListViewBase::SelectedItem() const {
  auto v = L(*this)->selectedItems();
  return v.Size() ? v.GetAt(0) : IInspectable(nullptr);
}
void ListViewBase::SelectedItem(IInspectable const& v) const {
  // Null clears the selection in every mode; an item not in the list changes nothing.
  if (!v) return L(*this)->selectOnly(-1);
  int i = L(*this)->indexOfItem(v);
  if (i >= 0 && L(*this)->mode != ListViewSelectionMode::None) L(*this)->selectOnly(i);
}
void ListViewBase::SelectAll() const { L(*this)->selectAll(); }
bool ListViewBase::IsItemClickEnabled() const { return L(*this)->itemClickEnabled; }
void ListViewBase::IsItemClickEnabled(bool v) const { L(*this)->itemClickEnabled = v; }
bool ListViewBase::CanDragItems() const { return L(*this)->canDragItems; }
void ListViewBase::CanDragItems(bool v) const { L(*this)->canDragItems = v; }
void ListViewBase::ScrollIntoView(IInspectable const& item) const {
  int i = L(*this)->indexOfItem(item);
  // An item not in the list is ignored.
  if (i >= 0) L(*this)->scrollIntoView(static_cast<size_t>(i));
}
double ListViewBase::VerticalOffset() const { return L(*this)->offset(); }
double ListViewBase::ScrollableHeight() const { return L(*this)->scrollable(); }
void ListViewBase::ScrollToVerticalOffset(double offset) const { L(*this)->scrollTo(offset); }
event_token ListViewBase::SelectionChanged(SelectionChangedEventHandler const& h) const { return L(*this)->selectionChanged.add(h); }
void ListViewBase::SelectionChanged(event_token const& t) const noexcept { L(*this)->selectionChanged.remove(t); }
event_token ListViewBase::ItemClick(ItemClickEventHandler const& h) const { return L(*this)->itemClick.add(h); }
event_token ListViewBase::ContainerContentChanging(ContainerContentChangingEventHandler const& h) const {
  return L(*this)->containerContentChanging.add(h);
}
void ListViewBase::ContainerContentChanging(event_token const& t) const noexcept {
  L(*this)->containerContentChanging.remove(t);
}
SelectorItem ContainerContentChangingEventArgs::ItemContainer() const { return SelectorItem(detail::take, container_); }
void ListViewBase::ItemClick(event_token const& t) const noexcept { L(*this)->itemClick.remove(t); }
event_token ListViewBase::DragItemsStarting(DragItemsStartingEventHandler const& h) const {
  return L(*this)->dragItemsStarting.add(h);
}
void ListViewBase::DragItemsStarting(event_token const& t) const noexcept { L(*this)->dragItemsStarting.remove(t); }

ListView::ListView() : ListView(detail::take, std::make_shared<ListViewBaseImpl>(false)) {}
GridView::GridView() : GridView(detail::take, std::make_shared<ListViewBaseImpl>(true)) {}
int32_t GridView::MaximumRowsOrColumns() const { return L(*this)->maxPerLine; }
void GridView::MaximumRowsOrColumns(int32_t v) const {
  // Negative values are stored as 0, which leaves the column count uncapped.
  L(*this)->maxPerLine = std::max(0, v);
  L(*this)->invalidateMeasure();
}

}  // namespace ui
