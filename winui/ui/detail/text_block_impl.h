/*
 * Holds a TextBlock's text, its optional font settings, its brush and its wrapping, trimming and
 * line limits, and measures and paints them through the members declared here. Text-property
 * changes are routed to changed(), while a change of enabled state only repaints.
 */
#pragma once
// The object behind TextBlock; content controls make one for text content.
#include "ui/detail/element.h"
#include "ui/detail/text_layout.h"

namespace ui::detail {

class TextBlockImpl : public UIElementImpl {
 public:
  TextBlockImpl();
  std::string_view typeName() const noexcept override { return "TextBlock"; }

  hstring text;
  std::optional<double> fontSize;
  std::optional<FontWeight> fontWeight;
  std::optional<hstring> fontFamily;
  Brush foreground{nullptr};
  TextWrapping wrapping = TextWrapping::NoWrap;
  TextTrimming trimming = TextTrimming::None;
  TextAlignment alignment = TextAlignment::Left;
  int maxLines = 0;
  Thickness padding;

  void setText(hstring v);
  void changed();
  TextStyle style() const;
  QString shownText() const;
  QColor color() const;

  Size measureOverride(Size available) override;
  // Arranging keeps the whole final size and places no children.
  Size arrangeOverride(Size finalSize) override { return finalSize; }
  void paint(QPainter& p) override;
  void textPropertiesChanged() override { changed(); }
  void enabledChanged() override { update(); }

 private:
  QString qtext_;
};

}  // namespace ui::detail
