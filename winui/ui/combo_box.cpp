/*
 * Implements ComboBox as a painted control that owns its item list and selected index. Opening it
 * builds a fresh MenuFlyout whose entries call back into select by index. ComboBoxImpl is also the
 * ItemsOwner behind Items(), so insertions and removals shift the selected index to stay on the
 * same item. Every selection change goes through select, which raises SelectionChanged with the
 * removed and added item. A pending index lets markup pick an item before that item has been
 * added.
 */
#include "ui/combo_box.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/detail/control_impl.h"
#include "ui/detail/fonts.h"
#include "ui/detail/text_layout.h"
#include "ui/menu_flyout.h"
#include "ui/text_block.h"

namespace ui {

namespace detail {

// Adds only a type name to ContentControlImpl; the box reads its Content through textOf.
class ComboBoxItemImpl : public ContentControlImpl {
 public:
  std::string_view typeName() const noexcept override { return "ComboBoxItem"; }
};

class ComboBoxImpl : public ControlImpl, public ItemsOwner {
 public:
  // The right padding of 32 leaves room for the chevron, which paint draws between 22 and 14 units
  // from the right edge.
  ComboBoxImpl() {
    padding = {12, 5, 32, 7};
    borderThickness = {1, 1, 1, 1};
    cornerRadius = {4, 4, 4, 4};
    minHeight = 32;
    minWidth = 64;
    hAlign = HorizontalAlignment::Left;
    vAlign = VerticalAlignment::Top;
    updateFocusPolicy();
  }
  std::string_view typeName() const noexcept override { return "ComboBox"; }
  bool focusable() const noexcept override { return true; }

  std::vector<IInspectable> items;
  // Index into items of the shown item, or -1 for none; select keeps it within -1..size-1.
  int selected = -1;
  // An index asked for before its item existed, or -1; insert applies it once the list grows past
  // it.
  int pending = -1;
  hstring placeholder;
  Event<IInspectable const&, SelectionChangedEventArgs const&> selectionChanged;
  // Null until the first open and rebuilt on every open, so callers test it before asking IsOpen.
  MenuFlyout menu{nullptr};

  // A ComboBoxItem gives its TextBlock's text, else its content is resolved again by this
  // function. Boxed strings, doubles and int32 values are formatted. Anything else yields an empty
  // string, which measures as zero width and paints blank.
  static QString textOf(IInspectable const& item) {
    if (auto entry = item.try_as<ComboBoxItem>()) {
      IInspectable content = entry.Content();
      if (auto text = content.try_as<TextBlock>()) return QString::fromStdU16String(text.Text());
      return textOf(content);
    }
    if (auto s = unbox_optional<hstring>(item)) return QString::fromStdU16String(*s);
    if (auto d = unbox_optional<double>(item)) return QString::number(*d);
    if (auto i = unbox_optional<int32_t>(item)) return QString::number(*i);
    return {};
  }
  TextStyle style() const {
    TextStyle s;
    s.font = uiFont(fontSize, fontWeight, fontFamily);
    s.trimming = TextTrimming::CharacterEllipsis;
    return s;
  }

  // Throws for anything outside -1..size-1. Choosing the current index again is a no-op and raises
  // no event. Each list holds at most one item. The state and repaint are updated before raising,
  // so handlers read the new SelectedIndex; keep holds the control alive while handlers run.
  void select(int i) {
    if (i < -1 || i >= static_cast<int>(items.size())) throw hresult_invalid_argument();
    if (i == selected) return;
    auto removed = std::make_shared<std::vector<IInspectable>>();
    auto added = std::make_shared<std::vector<IInspectable>>();
    if (selected >= 0) removed->push_back(items[static_cast<size_t>(selected)]);
    if (i >= 0) added->push_back(items[static_cast<size_t>(i)]);
    selected = i;
    update();
    auto keep = self();
    selectionChanged(handle(), SelectionChangedEventArgs(handle(), ItemVectorView(removed), ItemVectorView(added)));
  }

  size_t size() const noexcept override { return items.size(); }
  IInspectable itemAt(size_t i) const override {
    if (i >= items.size()) throw hresult_out_of_bounds();
    return items[i];
  }
  void insertItem(size_t i, IInspectable const& item) override { insert(i, item); }
  void removeItem(size_t i) override { remove(i); }
  void setItem(size_t i, IInspectable const& item) override {
    if (i >= items.size()) throw hresult_out_of_bounds();
    items[i] = item;
    invalidateMeasure();
    update();
  }
  void clearItems() override { clear(); }
  int indexOfItem(IInspectable const& item) const noexcept override {
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i] == item) return static_cast<int>(i);
    return -1;
  }

  // Inserting at or before the selected index moves it up so the same item stays selected: with
  // selected 2, inserting at 1 gives 3. Then a pending index that now lies inside the list is
  // selected, and pending is cleared first so it applies only once.
  void insert(size_t i, IInspectable const& item) {
    if (i > items.size()) throw hresult_out_of_bounds();
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(i), item);
    if (selected >= static_cast<int>(i)) ++selected;
    invalidateMeasure();
    if (pending >= 0 && pending < static_cast<int>(items.size())) {
      int p = pending;
      pending = -1;
      select(p);
    }
  }
  // Removing the selected item first deselects it, so SelectionChanged reports it while it is
  // still in items. Later items shift down: with selected 3, removing 1 gives 2.
  void remove(size_t i) {
    if (i >= items.size()) throw hresult_out_of_bounds();
    if (selected == static_cast<int>(i)) select(-1);
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
    if (selected > static_cast<int>(i)) --selected;
    invalidateMeasure();
  }
  void clear() {
    // Deselect before clearing so the event can still name the removed item.
    select(-1);
    items.clear();
    invalidateMeasure();
  }

  // The box is as wide as its widest item, as WinUI's is.
  Size measureOverride(Size) override {
    // The width is that of the widest text among the placeholder and the items. The height comes
    // from the sample "Ag", so it does not depend on the current text. Both are rounded up before
    // chrome is added: a widest text of 87.3 gives 88 plus the chrome width.
    TextStyle s = style();
    double w = measureText(QString::fromStdU16String(placeholder), s, kInfinity).Width;
    double h = measureText(QStringLiteral("Ag"), s, kInfinity).Height;
    for (auto const& it : items) w = std::max(w, measureText(textOf(it), s, kInfinity).Width);
    Size c = chrome();
    return {std::ceil(w) + c.Width, std::ceil(h) + c.Height};
  }
  Size arrangeOverride(Size s) override { return s; }

  // Does nothing when the box is disabled or already open. Each entry captures its index and a
  // weak pointer, so a click after the box is gone does nothing. Entries are at least as wide as
  // the box.
  void open() {
    if (!effectiveEnabled() || (menu && menu.IsOpen())) return;
    menu = MenuFlyout();
    menu.Placement(FlyoutPlacementMode::BottomEdgeAlignedLeft);
    std::weak_ptr<Object> weak = weak_from_this();
    for (size_t i = 0; i < items.size(); ++i) {
      MenuFlyoutItem item;
      item.Text(textOf(items[i]).toStdU16String());
      item.MinWidth(renderSize().Width);
      item.Click([weak, i](auto&&, auto&&) {
        if (auto self = std::static_pointer_cast<ComboBoxImpl>(weak.lock())) self->select(static_cast<int>(i));
      });
      menu.Items().Append(item);
    }
    menu.ShowAt(FrameworkElement(take, self()));
  }

  void mousePress(QMouseEvent* e) override {
    // Only the left button opens the list; focus is taken first when the box is a tab stop.
    if (e->button() != Qt::LeftButton || !effectiveEnabled()) return e->ignore();
    if (tabStop && widget_) widget_->setFocus(Qt::MouseFocusReason);
    e->accept();
    open();
  }
  void keyPress(QKeyEvent* e) override {
    // routeKey gets the key first. Alt+Down, Enter, Space and F4 open the list, while plain Up and
    // Down step the selection and clamp it at the ends. With nothing selected, Down gives clamp(0,
    // 0, n-1) = 0 and Up gives clamp(-2, 0, n-1) = 0. With an empty list the key is accepted but
    // nothing changes.
    if (routeKey(e, true)) return e->accept();
    int k = e->key();
    if ((k == Qt::Key_Down && (e->modifiers() & Qt::AltModifier)) || k == Qt::Key_Return || k == Qt::Key_Enter ||
        k == Qt::Key_Space || k == Qt::Key_F4) {
      open();
      return e->accept();
    }
    if (k == Qt::Key_Down || k == Qt::Key_Up) {
      int n = static_cast<int>(items.size());
      if (n) select(std::clamp(selected + (k == Qt::Key_Down ? 1 : -1), 0, n - 1));
      return e->accept();
    }
    e->ignore();
  }

  void paint(QPainter& p) override {
    QColor fill = hovered ? palette::controlFillHover() : palette::controlFill();
    paintChrome(p, paintColor(background).value_or(fill), paintColor(borderBrush).value_or(palette::controlStroke()));
    Size s = renderSize();
    Rect in = innerRect(s);
    // With no selection, the placeholder is drawn in the secondary text color. The text is centred
    // vertically in the inner rectangle using the height of "Ag".
    QString text = selected >= 0 ? textOf(items[static_cast<size_t>(selected)]) : QString::fromStdU16String(placeholder);
    QColor color = selected >= 0 ? providedForeground().value_or(palette::textPrimary()) : palette::textSecondary();
    TextStyle st = style();
    double th = measureText(QStringLiteral("Ag"), st, kInfinity).Height;
    drawText(p, text, st, QRectF(in.X, in.Y + (in.Height - th) / 2, in.Width, th), color);
    // The chevron.
    double cx = s.Width - 18, cy = s.Height / 2;
    // The chevron is a V 8 units wide and 4 tall, centred 18 units left of the right edge; it is
    // drawn dimmed when disabled.
    p.setPen(QPen(effectiveEnabled() ? palette::textSecondary() : palette::textDisabled(), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(cx - 4, cy - 2), QPointF(cx, cy + 2), QPointF(cx + 4, cy - 2)}));
    paintFocus(p);
  }
};

}  // namespace detail

using detail::ComboBoxImpl;
using detail::ComboBoxItemImpl;

UI_DEFINE_IS_TYPE(ComboBox, ComboBoxImpl)
UI_DEFINE_IS_TYPE(ComboBoxItem, ComboBoxItemImpl)

ComboBoxItem::ComboBoxItem() : ComboBoxItem(detail::take, std::make_shared<ComboBoxItemImpl>()) {}

namespace {
ComboBoxImpl* CB(IInspectable const& h) { return detail::impl_of<ComboBoxImpl>(h); }
}  // namespace

ComboBox::ComboBox() : ComboBox(detail::take, std::make_shared<ComboBoxImpl>()) {}
ItemCollection ComboBox::Items() const { return ItemCollection(get_shared()); }
int32_t ComboBox::SelectedIndex() const { return CB(*this)->selected; }
// An explicit set cancels any pending index, so a later insert cannot override it.
void ComboBox::SelectedIndex(int32_t v) const {
  CB(*this)->pending = -1;
  CB(*this)->select(v);
}

// An index at or past the current count is stored as pending. Otherwise it goes through
// SelectedIndex, which validates it (-1 deselects) and clears pending. With two items, index 2
// waits until a third item is inserted.
void detail::selectWhenAdded(ComboBox const& box, int32_t index) {
  auto* c = CB(box);
  if (index >= static_cast<int>(c->items.size())) c->pending = index;
  else box.SelectedIndex(index);
}
IInspectable ComboBox::SelectedItem() const {
  auto* c = CB(*this);
  // Yields a null IInspectable when nothing is selected.
  return c->selected >= 0 ? c->items[static_cast<size_t>(c->selected)] : IInspectable(nullptr);
}
hstring ComboBox::PlaceholderText() const { return CB(*this)->placeholder; }
void ComboBox::PlaceholderText(hstring_view v) const {
  CB(*this)->placeholder = hstring(v);
  // The placeholder takes part in the measured width, so layout is invalidated as well as the
  // paint.
  CB(*this)->invalidateMeasure();
  CB(*this)->update();
}
bool ComboBox::IsDropDownOpen() const { return CB(*this)->menu && CB(*this)->menu.IsOpen(); }
void ComboBox::IsDropDownOpen(bool v) const {
  // Opening goes through open, so a request is ignored while the box is disabled.
  if (v) CB(*this)->open();
  else if (CB(*this)->menu) CB(*this)->menu.Hide();
}
event_token ComboBox::SelectionChanged(SelectionChangedEventHandler const& h) const { return CB(*this)->selectionChanged.add(h); }
void ComboBox::SelectionChanged(event_token const& t) const noexcept { CB(*this)->selectionChanged.remove(t); }

}  // namespace ui
