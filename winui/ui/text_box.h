#pragma once
// TextBox: one line of editable text with a placeholder, a maximum length
// and a read-only mode. TextChanged is raised after each change, from the
// event loop; KeyDown is raised before the box handles the key, and a
// handler that sets Handled keeps the key from the box.
#include "ui/control.h"

namespace ui {

class TextBox : public Control {
  UI_HANDLE(TextBox, Control)
  TextBox();
  hstring Text() const;
  void Text(hstring_view v) const;
  hstring PlaceholderText() const;
  void PlaceholderText(hstring_view v) const;
  // 0 means no limit.
  int32_t MaxLength() const;
  void MaxLength(int32_t v) const;
  bool IsReadOnly() const;
  void IsReadOnly(bool v) const;
  ui::TextAlignment TextAlignment() const;
  void TextAlignment(ui::TextAlignment v) const;
  int32_t SelectionStart() const;
  int32_t SelectionLength() const;
  void Select(int32_t start, int32_t length) const;
  void SelectAll() const;
  event_token TextChanged(TextChangedEventHandler const& h) const;
  void TextChanged(event_token const& t) const noexcept;
};

}  // namespace ui
