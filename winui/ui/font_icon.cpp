/*
 * Draws a single glyph as a UI element, choosing between the icon font and the ordinary text
 * fonts. drawn decides which text to draw and whether it needs the icon font, font builds the
 * matching QFont, and paint puts them together with the foreground colour. The public IconElement
 * and FontIcon setters store into FontIconImpl and ask for a repaint. FontSize also invalidates
 * measure, because the measured size is the font size.
 */
#include "ui/font_icon.h"

#include <QPainter>

#include "ui/detail/brush_impl.h"
#include "ui/detail/element.h"
#include "ui/detail/fonts.h"

namespace ui {

namespace detail {

// Creates its own widget in the constructor; all of its state is the fields below, which the
// public setters write directly.
class FontIconImpl : public UIElementImpl {
 public:
  FontIconImpl() { createOwnWidget(true); }
  std::string_view typeName() const noexcept override { return "FontIcon"; }

  hstring glyph;
  double fontSize = 20;
  hstring fontFamily = u"Segoe Fluent Icons";
  FontWeight fontWeight = FontWeights::Normal();
  // A null brush means paint falls back to the inherited foreground.
  Brush foreground{nullptr};

  // The text to draw and whether it needs the icon font.
  QString drawn(bool& iconFont) const {
    QString g = QString::fromStdU16String(glyph);
    iconFont = false;
    if (g.isEmpty()) return g;
    // Only the first code point is decoded, joining a surrogate pair when one is there; a lone
    // high surrogate at the end keeps its own unit value.
    char32_t cp = g.at(0).isHighSurrogate() && g.size() > 1 ? QChar::surrogateToUcs4(g.at(0), g.at(1)) : g.at(0).unicode();
    // The icon table is tried when the family is an icon family or the first code point lies in
    // the Private Use Area (U+E000 to U+F8FF). A mapped result is that one code point alone, so
    // any later characters are dropped.
    if (isIconFamily(fontFamily) || (cp >= 0xE000 && cp <= 0xF8FF)) {
      if (char32_t mapped = iconCodePoint(cp)) {
        iconFont = true;
        return QString::fromUcs4(&mapped, 1);
      }
      // A private-use glyph without a table entry would show as a box.
      if (cp >= 0xE000 && cp <= 0xF8FF) return {};
    }
    // Text outside the icon path is drawn whole, with the text fonts.
    return g;
  }

  QFont font(bool iconFont) const {
    // In text mode an icon family name is swapped for an empty hstring, so the text font is not
    // looked up under the icon family's name.
    if (!iconFont) return uiFont(fontSize, fontWeight, isIconFamily(fontFamily) ? hstring() : fontFamily);
    QFont f(iconFamily());
    // Rounded, with a minimum of 1 pixel; for example a size of 0.3 rounds to 0 and becomes 1.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(fontSize))));
    return f;
  }

  // The desired size is a fontSize square whatever the glyph or the space offered; the default 20
  // gives 20 by 20.
  Size measureOverride(Size) override { return {fontSize, fontSize}; }
  Size arrangeOverride(Size s) override { return s; }

  void paint(QPainter& p) override {
    bool icon = false;
    QString text = drawn(icon);
    if (text.isEmpty()) return;
    QColor c = paintColor(foreground).value_or(inheritedForeground());
    // Dims the colour to 40% alpha only when the element is disabled and has its own foreground;
    // an inherited colour is used as it is.
    if (!effectiveEnabled() && foreground) c.setAlphaF(c.alphaF() * 0.4);
    p.setPen(c);
    p.setFont(font(icon));
    Size s = renderSize();
    // Centred in the render size; TextDontClip lets a glyph larger than the box draw past its
    // edges.
    p.drawText(QRectF(0, 0, s.Width, s.Height), Qt::AlignCenter | Qt::TextDontClip, text);
  }

  void textPropertiesChanged() override { update(); }
  void enabledChanged() override { update(); }
};

}  // namespace detail

using detail::FontIconImpl;

UI_DEFINE_IS_TYPE(IconElement, FontIconImpl)
UI_DEFINE_IS_TYPE(FontIcon, FontIconImpl)

namespace {
FontIconImpl* F(IInspectable const& h) { return detail::impl_of<FontIconImpl>(h); }
}  // namespace

Brush IconElement::Foreground() const { return F(*this)->foreground; }
void IconElement::Foreground(Brush const& v) const {
  F(*this)->foreground = v;
  F(*this)->update();
}

FontIcon::FontIcon() : FontIcon(detail::take, std::make_shared<FontIconImpl>()) {}
hstring FontIcon::Glyph() const { return F(*this)->glyph; }
void FontIcon::Glyph(hstring_view v) const {
  F(*this)->glyph = hstring(v);
  F(*this)->update();
}
double FontIcon::FontSize() const { return F(*this)->fontSize; }
void FontIcon::FontSize(double v) const {
  F(*this)->fontSize = v;
  // Measure must be redone because measureOverride returns fontSize.
  F(*this)->invalidateMeasure();
  F(*this)->update();
}
hstring FontIcon::FontFamily() const { return F(*this)->fontFamily; }
void FontIcon::FontFamily(hstring_view v) const {
  F(*this)->fontFamily = hstring(v);
  F(*this)->update();
}
ui::FontWeight FontIcon::FontWeight() const { return F(*this)->fontWeight; }
void FontIcon::FontWeight(ui::FontWeight v) const {
  F(*this)->fontWeight = v;
  F(*this)->update();
}

}  // namespace ui
