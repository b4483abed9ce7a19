/*
 * Draws and measures a text element whose own font properties are optional; unset ones are read
 * from the enclosing control at each use. style() and shownText() feed both measureOverride and
 * paint, so the size asked for matches what is drawn. Setters that can change the size call
 * changed(), which invalidates measure and repaints, while Foreground only repaints. Text in the
 * icon family is drawn in the icon font with its code points remapped.
 */
#include "ui/text_block.h"

#include <QPainter>

#include "ui/detail/brush_impl.h"
#include "ui/detail/control_impl.h"
#include "ui/detail/fonts.h"
#include "ui/detail/text_block_impl.h"

namespace ui {

namespace detail {

TextBlockImpl::TextBlockImpl() { createOwnWidget(true); }

void TextBlockImpl::setText(hstring v) {
  // An unchanged text causes no relayout and no live announcement.
  if (text == v) return;
  text = std::move(v);
  // Kept as a QString so that measuring and painting do not convert the text each time.
  qtext_ = QString::fromStdU16String(text);
  changed();
  announceIfLive(qtext_);
}

void TextBlockImpl::changed() {
  invalidateMeasure();
  update();
}

TextStyle TextBlockImpl::style() const {
  TextStyle s;
  hstring family = fontFamily.value_or(inheritedFontFamily());
  double size = fontSize.value_or(inheritedFontSize());
  if (isIconFamily(family)) {
    s.font = QFont(iconFamily());
    // The size is rounded to whole pixels and kept at 1 or more: 14.6 becomes 15, and 0.3 becomes
    // 1.
    s.font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  } else {
    s.font = uiFont(size, fontWeight.value_or(inheritedFontWeight()), family);
  }
  s.wrapping = wrapping;
  s.trimming = trimming;
  s.alignment = alignment;
  s.maxLines = maxLines;
  return s;
}

QColor TextBlockImpl::color() const {
  if (auto c = paintColor(foreground)) {
    if (!effectiveEnabled()) {
      QColor d = *c;
      // A disabled element dims its own brush to 40% of its alpha, so an opaque colour gets an
      // alpha of 0.4.
      d.setAlphaF(d.alphaF() * 0.4);
      return d;
    }
    return *c;
  }
  // Without a colour from its own brush, it takes the inherited foreground, which is not dimmed
  // here.
  return inheritedForeground();
}

// Text in the Windows icon font is drawn with the stand-in icon font, its
// code points mapped through the one table.
QString TextBlockImpl::shownText() const {
  if (!isIconFamily(fontFamily.value_or(inheritedFontFamily()))) return qtext_;
  QString out;
  for (char32_t c : qtext_.toUcs4()) {
    char32_t mapped = iconCodePoint(c);
    // A zero from the table means no mapping, so the code point is kept.
    char32_t shown = mapped ? mapped : c;
    out += QString::fromUcs4(&shown, 1);
  }
  return out;
}

Size TextBlockImpl::measureOverride(Size available) {
  // Text is measured inside the padding: an offer of 100 with left and right padding of 10 and 6
  // leaves 84, and the padding is added back to the result.
  double w = available.Width - padding.Left - padding.Right;
  Size s = measureText(shownText(), style(), std::max(0.0, w));
  return {s.Width + padding.Left + padding.Right, s.Height + padding.Top + padding.Bottom};
}

void TextBlockImpl::paint(QPainter& p) {
  Size r = renderSize();
  // The text rectangle is the render size less the padding, in the element's own coordinates.
  QRectF rect(padding.Left, padding.Top, r.Width - padding.Left - padding.Right, r.Height - padding.Top - padding.Bottom);
  drawText(p, shownText(), style(), rect, color());
}

}  // namespace detail

using detail::TextBlockImpl;

UI_DEFINE_IS_TYPE(TextBlock, TextBlockImpl)

namespace {
TextBlockImpl* T(IInspectable const& h) { return detail::impl_of<TextBlockImpl>(h); }
}  // namespace

TextBlock::TextBlock() : TextBlock(detail::take, std::make_shared<TextBlockImpl>()) {}
hstring TextBlock::Text() const { return T(*this)->text; }
void TextBlock::Text(hstring_view v) const { T(*this)->setText(hstring(v)); }
double TextBlock::FontSize() const { return T(*this)->fontSize.value_or(T(*this)->inheritedFontSize()); }
void TextBlock::FontSize(double v) const {
  T(*this)->fontSize = v;
  T(*this)->changed();
}
ui::FontWeight TextBlock::FontWeight() const { return T(*this)->fontWeight.value_or(T(*this)->inheritedFontWeight()); }
void TextBlock::FontWeight(ui::FontWeight v) const {
  T(*this)->fontWeight = v;
  T(*this)->changed();
}
hstring TextBlock::FontFamily() const { return T(*this)->fontFamily.value_or(T(*this)->inheritedFontFamily()); }
void TextBlock::FontFamily(hstring_view v) const {
  T(*this)->fontFamily = hstring(v);
  T(*this)->changed();
}
Brush TextBlock::Foreground() const { return T(*this)->foreground; }
void TextBlock::Foreground(Brush const& v) const {
  T(*this)->foreground = v;
  // Colour does not affect size, so only a repaint is needed.
  T(*this)->update();
}
ui::TextWrapping TextBlock::TextWrapping() const { return T(*this)->wrapping; }
void TextBlock::TextWrapping(ui::TextWrapping v) const {
  T(*this)->wrapping = v;
  T(*this)->changed();
}
ui::TextTrimming TextBlock::TextTrimming() const { return T(*this)->trimming; }
void TextBlock::TextTrimming(ui::TextTrimming v) const {
  T(*this)->trimming = v;
  T(*this)->changed();
}
ui::TextAlignment TextBlock::TextAlignment() const { return T(*this)->alignment; }
void TextBlock::TextAlignment(ui::TextAlignment v) const {
  T(*this)->alignment = v;
  T(*this)->changed();
}
int32_t TextBlock::MaxLines() const { return T(*this)->maxLines; }
void TextBlock::MaxLines(int32_t v) const {
  // Negative values are stored as 0.
  T(*this)->maxLines = std::max(0, v);
  T(*this)->changed();
}
ui::Thickness TextBlock::Padding() const { return T(*this)->padding; }
void TextBlock::Padding(ui::Thickness const& v) const {
  T(*this)->padding = v;
  T(*this)->changed();
}

}  // namespace ui
