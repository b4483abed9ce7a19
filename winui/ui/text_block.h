#pragma once
// TextBlock: text with a size, weight, wrapping and ellipsis. Unset font
// properties and the foreground come from the enclosing control.
#include "ui/brush.h"
#include "ui/framework_element.h"

namespace ui {

class TextBlock : public FrameworkElement {
  UI_HANDLE(TextBlock, FrameworkElement)
  TextBlock();
  hstring Text() const;
  void Text(hstring_view v) const;
  double FontSize() const;
  void FontSize(double v) const;
  ui::FontWeight FontWeight() const;
  void FontWeight(ui::FontWeight v) const;
  hstring FontFamily() const;
  void FontFamily(hstring_view v) const;
  Brush Foreground() const;
  void Foreground(Brush const& v) const;
  ui::TextWrapping TextWrapping() const;
  void TextWrapping(ui::TextWrapping v) const;
  ui::TextTrimming TextTrimming() const;
  void TextTrimming(ui::TextTrimming v) const;
  ui::TextAlignment TextAlignment() const;
  void TextAlignment(ui::TextAlignment v) const;
  int32_t MaxLines() const;
  void MaxLines(int32_t v) const;
  ui::Thickness Padding() const;
  void Padding(ui::Thickness const& v) const;
};

}  // namespace ui
