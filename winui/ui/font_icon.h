#pragma once
// FontIcon: one glyph of the Windows icon font, drawn from the icon font
// that stands in for it; other characters (emoji) come from the text fonts.
#include "ui/brush.h"
#include "ui/framework_element.h"

namespace ui {

class IconElement : public FrameworkElement {
  UI_HANDLE(IconElement, FrameworkElement)
  Brush Foreground() const;
  void Foreground(Brush const& v) const;
};

class FontIcon : public IconElement {
  UI_HANDLE(FontIcon, IconElement)
  FontIcon();
  hstring Glyph() const;
  void Glyph(hstring_view v) const;
  double FontSize() const;
  void FontSize(double v) const;
  hstring FontFamily() const;
  void FontFamily(hstring_view v) const;
  ui::FontWeight FontWeight() const;
  void FontWeight(ui::FontWeight v) const;
};

}  // namespace ui
