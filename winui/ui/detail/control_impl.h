#pragma once
// The objects behind Control and ContentControl: colours, fonts, padding and
// the enabled flag that Qt passes on to every widget inside.
#include "ui/detail/box.h"
#include "ui/detail/brush_impl.h"
#include "ui/detail/element.h"
#include "ui/detail/paint.h"

namespace ui::detail {

// The dark palette's control colours.
namespace palette {
inline QColor textPrimary() { return QColor(0xFF, 0xFF, 0xFF); }
inline QColor textSecondary() { return QColor(0xFF, 0xFF, 0xFF, 0xC5); }
inline QColor textDisabled() { return QColor(0xFF, 0xFF, 0xFF, 0x5D); }
inline QColor controlFill() { return QColor(0xFF, 0xFF, 0xFF, 0x0F); }
inline QColor controlFillHover() { return QColor(0xFF, 0xFF, 0xFF, 0x15); }
inline QColor controlFillPressed() { return QColor(0xFF, 0xFF, 0xFF, 0x08); }
inline QColor controlStroke() { return QColor(0xFF, 0xFF, 0xFF, 0x17); }
inline QColor strongStroke() { return QColor(0xFF, 0xFF, 0xFF, 0x8B); }
inline QColor accent() { return QColor(0xA1, 0x8B, 0xFF); }
inline QColor accentText() { return QColor(0x00, 0x00, 0x00); }
inline QColor focusStroke() { return QColor(0xFF, 0xFF, 0xFF); }
inline QColor surface() { return QColor(0x2B, 0x2B, 0x2B); }
}  // namespace palette

class ControlImpl : public UIElementImpl, public BoxGeometry {
 public:
  ControlImpl();

  Brush background{nullptr};
  Brush foreground{nullptr};
  Brush borderBrush{nullptr};
  double fontSize = 14;
  FontWeight fontWeight = FontWeights::Normal();
  hstring fontFamily;
  bool enabled = true;
  bool tabStop = true;
  bool systemFocusVisuals = true;
  HorizontalAlignment hContent = HorizontalAlignment::Left;
  VerticalAlignment vContent = VerticalAlignment::Top;

  bool hovered = false;
  bool pressed = false;
  bool focused = false;
  bool keyboardFocus = false;

  void setEnabled(bool v);
  void setTabStop(bool v);
  // Controls that take keyboard focus say so; their widget then takes focus
  // by mouse and Tab unless IsTabStop is off.
  virtual bool focusable() const noexcept { return false; }
  void updateFocusPolicy();
  void widgetCreated() override;
  void setForeground(Brush const& b);
  void setFontSize(double v);
  void setFontWeight(FontWeight v);
  void setFontFamily(hstring v);

  bool localEnabled() const noexcept override { return enabled; }
  void enabledChanged() override;
  std::optional<QColor> providedForeground() const override;
  std::optional<double> providedFontSize() const override { return fontSize; }
  std::optional<FontWeight> providedFontWeight() const override { return fontWeight; }
  std::optional<hstring> providedFontFamily() const override { return fontFamily; }

  // The colour text in this control is drawn with when nothing overrides it.
  virtual QColor defaultForeground() const { return palette::textPrimary(); }

  void hoverChanged(bool in) override;
  // Whether the control draws itself differently under the pointer.
  virtual bool showsHover() const noexcept { return true; }
  void focusChanged(bool in, bool byKeyboard) override;

  void paintChrome(QPainter& p, std::optional<QColor> fill, std::optional<QColor> stroke);
  void paintFocus(QPainter& p);
  void paint(QPainter& p) override;
};

class ContentControlImpl : public ControlImpl {
 public:
  IInspectable content{nullptr};
  IInspectable contentTemplate{nullptr};
  virtual void setContent(IInspectable const& c);
  void setContentTemplate(IInspectable const& t);
  // Shows the template's tree when a template is set, else the content: text
  // by a text block made here, an element as it is.
  void refreshPresenter();
  UIElementImpl* presenter() const noexcept { return children().empty() ? nullptr : children().front().get(); }

  Size measureOverride(Size available) override;
  Size arrangeOverride(Size finalSize) override;

 protected:
  // Room the control keeps for itself beside the content (a check box's box).
  virtual Thickness contentInset() const noexcept { return {}; }
};

}  // namespace ui::detail
