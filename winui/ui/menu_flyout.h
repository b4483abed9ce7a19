#pragma once
// MenuFlyout: a list of commands (MenuFlyoutItem) and separators in a
// flyout, as a button's flyout or any element's ContextFlyout. Choosing an
// item, by click or Enter, closes the menu and raises the item's Click.
#include "ui/button.h"
#include "ui/flyout.h"

namespace ui {

class MenuFlyoutItemBase : public Control {
  UI_HANDLE(MenuFlyoutItemBase, Control)
};

class MenuFlyoutItem : public MenuFlyoutItemBase {
  UI_HANDLE(MenuFlyoutItem, MenuFlyoutItemBase)
  MenuFlyoutItem();
  hstring Text() const;
  void Text(hstring_view v) const;
  event_token Click(RoutedEventHandler const& h) const;
  void Click(event_token const& t) const noexcept;
};

class MenuFlyoutSeparator : public MenuFlyoutItemBase {
  UI_HANDLE(MenuFlyoutSeparator, MenuFlyoutItemBase)
  MenuFlyoutSeparator();
};

class MenuFlyoutItemCollection {
 public:
  explicit MenuFlyoutItemCollection(std::shared_ptr<detail::Object> owner) : owner_(std::move(owner)) {}
  uint32_t Size() const;
  MenuFlyoutItemBase GetAt(uint32_t index) const;
  void Append(MenuFlyoutItemBase const& item) const;
  void InsertAt(uint32_t index, MenuFlyoutItemBase const& item) const;
  void RemoveAt(uint32_t index) const;
  void Clear() const;

 private:
  std::shared_ptr<detail::Object> owner_;
};

class MenuFlyout : public FlyoutBase {
  UI_HANDLE(MenuFlyout, FlyoutBase)
  MenuFlyout();
  MenuFlyoutItemCollection Items() const;
};

}  // namespace ui
