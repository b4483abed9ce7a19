#pragma once
// ComboBox: a closed box showing the selected item's text; a click, Enter,
// Space or Alt+Down opens the list below it, Up and Down change the
// selection while closed. Items are boxed texts (or numbers) or
// ComboBoxItems, shown by their content's text.
#include "ui/items_control.h"
#include "ui/list_view_base.h"

namespace ui {

// An entry of a ComboBox: its Content (a text, or a TextBlock) is shown, its
// Tag carries what the page needs (a device id).
class ComboBoxItem : public ContentControl {
  UI_HANDLE(ComboBoxItem, ContentControl)
  ComboBoxItem();
};

class ComboBox : public Control {
  UI_HANDLE(ComboBox, Control)
  ComboBox();
  ItemCollection Items() const;
  int32_t SelectedIndex() const;
  void SelectedIndex(int32_t v) const;
  IInspectable SelectedItem() const;
  hstring PlaceholderText() const;
  void PlaceholderText(hstring_view v) const;
  bool IsDropDownOpen() const;
  void IsDropDownOpen(bool v) const;
  event_token SelectionChanged(SelectionChangedEventHandler const& h) const;
  void SelectionChanged(event_token const& t) const noexcept;
};

namespace detail {
// Markup sets SelectedIndex before the items it declares: the index is kept
// until that item is added.
void selectWhenAdded(ComboBox const& box, int32_t index);
}  // namespace detail

}  // namespace ui
