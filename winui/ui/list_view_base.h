#pragma once
// ListViewBase, the list behind ListView and GridView: selection in the
// modes None, Single, Multiple and Extended, item clicks, keyboard
// navigation between item containers, and row virtualisation (only the
// containers in view, and a few around, are laid out and have widgets).
#include "ui/items_control.h"

namespace ui {

enum class ListViewSelectionMode { None, Single, Multiple, Extended };

class SelectionChangedEventArgs : public RoutedEventArgs {
 public:
  SelectionChangedEventArgs(IInspectable source, ItemVectorView removed, ItemVectorView added)
      : RoutedEventArgs(std::move(source)), removed_(std::move(removed)), added_(std::move(added)) {}
  ItemVectorView RemovedItems() const { return removed_; }
  ItemVectorView AddedItems() const { return added_; }

 private:
  ItemVectorView removed_;
  ItemVectorView added_;
};

class ItemClickEventArgs : public RoutedEventArgs {
 public:
  ItemClickEventArgs(IInspectable source, IInspectable item) : RoutedEventArgs(std::move(source)), item_(std::move(item)) {}
  IInspectable ClickedItem() const { return item_; }

 private:
  IInspectable item_;
};

class SelectorItem;
class ListViewBase;

// A container about to show its item for the first time: the page may give
// it content built for that item (rows built only as they come into view).
class ContainerContentChangingEventArgs {
 public:
  ContainerContentChangingEventArgs(std::shared_ptr<detail::Object> container, IInspectable item, int32_t index)
      : container_(std::move(container)), item_(std::move(item)), index_(index) {}
  SelectorItem ItemContainer() const;
  IInspectable Item() const { return item_; }
  int32_t ItemIndex() const { return index_; }
  // Containers are not recycled here: never in the recycle queue, phase 0.
  bool InRecycleQueue() const { return false; }
  uint32_t Phase() const { return 0; }
  bool Handled() const { return *handled_; }
  void Handled(bool v) const { *handled_ = v; }

 private:
  std::shared_ptr<detail::Object> container_;
  IInspectable item_;
  int32_t index_;
  std::shared_ptr<bool> handled_ = std::make_shared<bool>(false);
};

using SelectionChangedEventHandler = std::function<void(IInspectable const&, SelectionChangedEventArgs const&)>;
using ContainerContentChangingEventHandler =
    std::function<void(ListViewBase const&, ContainerContentChangingEventArgs const&)>;
using ItemClickEventHandler = std::function<void(IInspectable const&, ItemClickEventArgs const&)>;

// The item container: any content, selected or not.
class SelectorItem : public ContentControl {
  UI_HANDLE(SelectorItem, ContentControl)
  bool IsSelected() const;
  void IsSelected(bool v) const;
};

class ListViewItem : public SelectorItem {
  UI_HANDLE(ListViewItem, SelectorItem)
  ListViewItem();
};

class GridViewItem : public SelectorItem {
  UI_HANDLE(GridViewItem, SelectorItem)
  GridViewItem();
};

// The item animations of a list. The layer animates no list items: a
// collection is taken and read back empty, so that code which switches
// WinUI's animations off runs unchanged.
class TransitionCollection {
 public:
  uint32_t Size() const noexcept { return 0; }
};

class ListViewBase : public ItemsControl {
  UI_HANDLE(ListViewBase, ItemsControl)
  ListViewSelectionMode SelectionMode() const;
  void SelectionMode(ListViewSelectionMode v) const;
  // Items in the order they were selected.
  ItemVectorView SelectedItems() const;
  int32_t SelectedIndex() const;
  void SelectedIndex(int32_t v) const;
  IInspectable SelectedItem() const;
  void SelectedItem(IInspectable const& v) const;
  void SelectAll() const;
  bool IsItemClickEnabled() const;
  void IsItemClickEnabled(bool v) const;
  bool CanDragItems() const;
  void CanDragItems(bool v) const;
  TransitionCollection ItemContainerTransitions() const { return {}; }
  void ItemContainerTransitions(TransitionCollection const&) const {}
  void ScrollIntoView(IInspectable const& item) const;
  // Vertical scrolling of the list's own viewer.
  double VerticalOffset() const;
  double ScrollableHeight() const;
  void ScrollToVerticalOffset(double offset) const;

  event_token SelectionChanged(SelectionChangedEventHandler const& h) const;
  void SelectionChanged(event_token const& t) const noexcept;
  event_token ItemClick(ItemClickEventHandler const& h) const;
  void ItemClick(event_token const& t) const noexcept;
  // Raised when the list makes the container of an item that is no
  // container itself (a boxed value, say), before it is first laid out.
  event_token ContainerContentChanging(ContainerContentChangingEventHandler const& h) const;
  void ContainerContentChanging(event_token const& t) const noexcept;
  // With CanDragItems, a drag from a row raises this with the row's item
  // (and the other selected items), before any DragStarting of the row.
  event_token DragItemsStarting(DragItemsStartingEventHandler const& h) const;
  void DragItemsStarting(event_token const& t) const noexcept;
};

class ListView : public ListViewBase {
  UI_HANDLE(ListView, ListViewBase)
  ListView();
};

// Items in rows of equal cells, wrapping at the control's width, as
// ItemsWrapGrid lays them out: every cell takes the first item's size.
class GridView : public ListViewBase {
  UI_HANDLE(GridView, ListViewBase)
  GridView();
  // At most this many items in a row; 0 (the default) for as many as fit.
  int32_t MaximumRowsOrColumns() const;
  void MaximumRowsOrColumns(int32_t v) const;
};

}  // namespace ui
