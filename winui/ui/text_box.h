#pragma once
// TextBox: editable text with a placeholder, a maximum length, a read-only
// mode and an optional header above the box. One line unless AcceptsReturn
// (Enter adds a line) or TextWrapping wraps long lines; then the box grows
// with its lines. Text gives line breaks as "\r", as WinUI does. TextChanged
// is raised after each change, from the event loop; KeyDown is raised before
// the box handles the key, and a handler that sets Handled keeps the key from
// the box.
#include "ui/control.h"

namespace ui {

class TextBox : public Control {
  UI_HANDLE(TextBox, Control)
  TextBox();
  hstring Text() const;
  void Text(hstring_view v) const;
  hstring PlaceholderText() const;
  void PlaceholderText(hstring_view v) const;
  // A text or an element shown above the box.
  IInspectable Header() const;
  void Header(IInspectable const& v) const;
  // 0 means no limit.
  int32_t MaxLength() const;
  void MaxLength(int32_t v) const;
  bool IsReadOnly() const;
  void IsReadOnly(bool v) const;
  bool AcceptsReturn() const;
  void AcceptsReturn(bool v) const;
  ui::TextWrapping TextWrapping() const;
  void TextWrapping(ui::TextWrapping v) const;
  ui::TextAlignment TextAlignment() const;
  void TextAlignment(ui::TextAlignment v) const;
  // Positions count UTF-16 code units, line breaks as one.
  int32_t SelectionStart() const;
  void SelectionStart(int32_t v) const;
  int32_t SelectionLength() const;
  void SelectionLength(int32_t v) const;
  void Select(int32_t start, int32_t length) const;
  void SelectAll() const;
  event_token TextChanged(TextChangedEventHandler const& h) const;
  void TextChanged(event_token const& t) const noexcept;
};

}  // namespace ui
