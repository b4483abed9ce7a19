/*
 * Builds a drop-down menu: button-like items and thin separator lines are stacked in a vertical
 * panel inside a flyout. MenuFlyoutImpl keeps its items vector in the same order as the panel's
 * children. Each item holds a weak link back to its menu, set on insert and cleared on remove.
 * Clicking an item hides that menu before raising Click. Up and Down wrap focus between siblings,
 * and opening the menu focuses the first item that can take focus. The public handle classes and
 * the item collection forward every call to these impls.
 */
#include "ui/menu_flyout.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/detail/button_impl.h"
#include "ui/detail/flyout_impl.h"
#include "ui/detail/text_block_impl.h"
#include "ui/stack_panel.h"

namespace ui {

namespace detail {

class MenuItemImpl : public ButtonBaseImpl {
 public:
  // A separator is a one-pixel line whose negative horizontal margin stretches it across the
  // menu's 4-pixel padding; it leaves the tab order and returns before any of the item padding or
  // alignment is applied.
  explicit MenuItemImpl(bool separator) : separator_(separator) {
    if (separator_) {
      height = 1;
      margin = {-4, 1, -4, 1};
      tabStop = false;
      updateFocusPolicy();
      return;
    }
    padding = {11, 8, 11, 9};
    cornerRadius = {4, 4, 4, 4};
    minWidth = 120;
    hAlign = HorizontalAlignment::Stretch;
    hContent = HorizontalAlignment::Left;
    vContent = VerticalAlignment::Center;
  }
  std::string_view typeName() const noexcept override { return separator_ ? "MenuFlyoutSeparator" : "MenuFlyoutItem"; }
  bool focusable() const noexcept override { return !separator_; }
  bool isSeparator() const noexcept { return separator_; }

  hstring text;
  // The menu this item is in; it closes before Click is raised.
  std::weak_ptr<Object> menu;

  void setText(hstring v) {
    text = std::move(v);
    setContent(box_value(text));
  }
  void onClick() override;
  void paint(QPainter& p) override {
    if (separator_) {
      Size s = renderSize();
      p.fillRect(QRectF(0, 0, s.Width, s.Height), palette::controlStroke());
      return;
    }
    std::optional<QColor> fill;
    if (pressed) fill = palette::controlFillPressed();
    else if (hovered || focused) fill = palette::controlFillHover();
    paintChrome(p, fill, std::nullopt);
    paintFocus(p);
  }
  void keyPress(QKeyEvent* e) override {
    // Keys that routeKey handles are consumed first, so the arrow handling below only sees keys
    // left unhandled.
    if (routeKey(e, true)) return e->accept();
    // Up and Down move between the items.
    if (e->key() == Qt::Key_Down || e->key() == Qt::Key_Up) {
      auto* panel = parent();
      if (!panel) return e->ignore();
      // The index wraps both ways: with n = 3 and i = 0, Up gives ((0 - 1) % 3 + 3) % 3 = 2, the
      // last child. k runs up to n, so the item itself is tried last, and children with no focus
      // target are skipped.
      int i = panel->indexOfChild(this), n = static_cast<int>(panel->children().size());
      int step = e->key() == Qt::Key_Down ? 1 : -1;
      for (int k = 1; k <= n; ++k) {
        auto& c = panel->children()[static_cast<size_t>(((i + step * k) % n + n) % n)];
        if (QWidget* w = c->focusTarget()) {
          w->setFocus(Qt::TabFocusReason);
          break;
        }
      }
      return e->accept();
    }
    ButtonBaseImpl::keyPress(e);
  }

 private:
  bool separator_;
};

class MenuFlyoutImpl : public FlyoutImpl {
 public:
  MenuFlyoutImpl() {
    presenter().Padding({4, 4, 4, 4});
    presenter().MinWidth(120);
    panel_.Spacing(0);
    setContent(panel_);
    placement = FlyoutPlacementMode::Bottom;
    // The handler captures this, so it runs only while this flyout is alive.
    opened.add([this](auto&&, auto&&) {
      // The first item takes the focus, so the keyboard works at once.
      for (auto const& item : items)
        if (QWidget* w = item->focusTarget()) {
          w->setFocus(Qt::TabFocusReason);
          break;
        }
    });
  }
  std::string_view typeName() const noexcept override { return "MenuFlyout"; }

  std::vector<std::shared_ptr<MenuItemImpl>> items;

  // i equal to the item count appends; a null item or a larger index throws before either
  // container changes, so items and panel children stay aligned.
  void insert(size_t i, std::shared_ptr<MenuItemImpl> item) {
    if (!item) throw hresult_invalid_argument();
    if (i > items.size()) throw hresult_out_of_bounds();
    item->menu = weak_from_this();
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(i), item);
    panel_.Children().InsertAt(static_cast<uint32_t>(i), UIElement(take, item));
  }
  void remove(size_t i) {
    if (i >= items.size()) throw hresult_out_of_bounds();
    // Clearing the back link means a removed item's later clicks no longer hide this menu.
    items[i]->menu.reset();
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
    panel_.Children().RemoveAt(static_cast<uint32_t>(i));
  }

 private:
  StackPanel panel_;
};

void MenuItemImpl::onClick() {
  // The extra reference keeps the item alive through hide and any Click handler that removes it
  // from the menu.
  auto keep = self();
  // The cast is unchecked; insert only ever sets menu from a MenuFlyoutImpl.
  if (auto m = std::static_pointer_cast<MenuFlyoutImpl>(menu.lock())) m->hide();
  raiseClick();
}

}  // namespace detail

using detail::MenuFlyoutImpl;
using detail::MenuItemImpl;

UI_DEFINE_IS_TYPE(MenuFlyoutItemBase, MenuItemImpl)
UI_DEFINE_IS_TYPE(MenuFlyout, MenuFlyoutImpl)
bool MenuFlyoutItem::is_type(detail::Object const* o) noexcept {
  // Items and separators share one impl type and are told apart only by the separator flag.
  auto* m = dynamic_cast<MenuItemImpl const*>(o);
  return m && !m->isSeparator();
}
bool MenuFlyoutSeparator::is_type(detail::Object const* o) noexcept {
  auto* m = dynamic_cast<MenuItemImpl const*>(o);
  return m && m->isSeparator();
}

namespace {
MenuItemImpl* MI(IInspectable const& h) { return detail::impl_of<MenuItemImpl>(h); }
MenuFlyoutImpl* MF(std::shared_ptr<detail::Object> const& o) { return static_cast<MenuFlyoutImpl*>(o.get()); }
// Yields null for an object that is not a menu item, which insert rejects as an invalid argument.
std::shared_ptr<MenuItemImpl> itemOf(MenuFlyoutItemBase const& i) { return std::dynamic_pointer_cast<MenuItemImpl>(i.get_shared()); }
}  // namespace

MenuFlyoutItem::MenuFlyoutItem() : MenuFlyoutItem(detail::take, std::make_shared<MenuItemImpl>(false)) {}
hstring MenuFlyoutItem::Text() const { return MI(*this)->text; }
void MenuFlyoutItem::Text(hstring_view v) const { MI(*this)->setText(hstring(v)); }
event_token MenuFlyoutItem::Click(RoutedEventHandler const& h) const { return MI(*this)->click.add(h); }
void MenuFlyoutItem::Click(event_token const& t) const noexcept { MI(*this)->click.remove(t); }
MenuFlyoutSeparator::MenuFlyoutSeparator() : MenuFlyoutSeparator(detail::take, std::make_shared<MenuItemImpl>(true)) {}

uint32_t MenuFlyoutItemCollection::Size() const { return static_cast<uint32_t>(MF(owner_)->items.size()); }
MenuFlyoutItemBase MenuFlyoutItemCollection::GetAt(uint32_t i) const {
  if (i >= Size()) throw hresult_out_of_bounds();
  return MenuFlyoutItemBase(detail::take, MF(owner_)->items[i]);
}
void MenuFlyoutItemCollection::Append(MenuFlyoutItemBase const& item) const { MF(owner_)->insert(Size(), itemOf(item)); }
void MenuFlyoutItemCollection::InsertAt(uint32_t i, MenuFlyoutItemBase const& item) const { MF(owner_)->insert(i, itemOf(item)); }
void MenuFlyoutItemCollection::RemoveAt(uint32_t i) const { MF(owner_)->remove(i); }
void MenuFlyoutItemCollection::Clear() const {
  while (Size()) RemoveAt(Size() - 1);
}

MenuFlyout::MenuFlyout() : MenuFlyout(detail::take, std::make_shared<MenuFlyoutImpl>()) {}
MenuFlyoutItemCollection MenuFlyout::Items() const { return MenuFlyoutItemCollection(get_shared()); }

}  // namespace ui
