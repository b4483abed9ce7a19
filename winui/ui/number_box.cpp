/*
 * NumberBoxImpl holds a text box and two spin buttons as its children, and routes their key
 * presses, focus loss and clicks into commit and step, which both end in setValue. setValue clamps
 * the number through coerce, rewrites the text, updates which spin buttons are enabled and raises
 * ValueChanged only when the number really changed. The NumberBox handle methods forward to the
 * impl, and the range setters run setValue again so the current value stays in range. Layout
 * either puts inline buttons beside the text box or lays compact buttons over its right edge.
 */
#include "ui/number_box.h"

#include <QLocale>
#include <cmath>

#include "ui/button.h"
#include "ui/detail/control_impl.h"
#include "ui/detail/text_box_width.h"
#include "ui/font_icon.h"
#include "ui/text_box.h"

namespace ui {

namespace detail {

namespace {
// Layout sizes: inline buttons are 32 wide with a 4 gap before each one, and compact buttons are
// 24 wide and sit inside the text box.
constexpr double kInlineButton = 32, kInlineGap = 4, kCompactButton = 24;

std::shared_ptr<UIElementImpl> implOf(UIElement const& e) { return std::static_pointer_cast<UIElementImpl>(e.get_shared()); }

// Builds a spin button that holds a single glyph at size 12, with no padding and no minimum size,
// so that arrangeOverride alone decides how big it is.
Button spinButton(wchar_t glyph) {
  Button b;
  FontIcon icon;
  icon.Glyph(hstring(1, static_cast<char16_t>(glyph)));
  icon.FontSize(12);
  b.Content(icon);
  b.Padding({0, 0, 0, 0});
  b.MinWidth(0);
  b.MinHeight(0);
  b.IsTabStop(false);  // the text box keeps the keyboard focus
  b.HorizontalAlignment(HorizontalAlignment::Stretch);
  b.VerticalAlignment(VerticalAlignment::Stretch);
  return b;
}
}  // namespace

class NumberBoxImpl : public ControlImpl {
 public:
  // The children go in a fixed order: text box at 0, up at 1, down at 2. Placement starts as
  // Hidden, so applyPlacement collapses both buttons and sets the text padding.
  NumberBoxImpl() : up_(spinButton(0xE70E)), down_(spinButton(0xE70D)) {
    hAlign = HorizontalAlignment::Left;
    vAlign = VerticalAlignment::Top;
    insertChild(0, implOf(box_));
    insertChild(1, implOf(up_));
    insertChild(2, implOf(down_));
    applyPlacement();
  }
  std::string_view typeName() const noexcept override { return "NumberBox"; }

  // The parts' handlers hold the box weakly: its text box can outlive it while widgets go.
  static std::shared_ptr<NumberBoxImpl> make() {
    // with wraps a handler f(self, e) so that it runs only while the impl still exists; the sender
    // is ignored.
    auto n = std::make_shared<NumberBoxImpl>();
    std::weak_ptr<NumberBoxImpl> weak = n;
    auto with = [weak](auto f) {
      return [weak, f](IInspectable const&, auto const& e) {
        if (auto self = weak.lock()) f(*self, e);
      };
    };
    // Only the keys listed here are marked Handled. Any other key returns early, so the text box
    // still gets it for typing.
    n->box_.KeyDown(with([](NumberBoxImpl& self, KeyRoutedEventArgs const& e) {
      switch (e.Key()) {
        case VirtualKey::Enter: self.commit(); break;
        case VirtualKey::Up: self.step(self.smallChange); break;
        case VirtualKey::Down: self.step(-self.smallChange); break;
        case VirtualKey::PageUp: self.step(self.largeChange); break;
        case VirtualKey::PageDown: self.step(-self.largeChange); break;
        default: return;
      }
      e.Handled(true);
    }));
    n->box_.LostFocus(with([](NumberBoxImpl& self, RoutedEventArgs const&) { self.commit(); }));
    n->up_.Click(with([](NumberBoxImpl& self, RoutedEventArgs const&) { self.step(self.smallChange); }));
    n->down_.Click(with([](NumberBoxImpl& self, RoutedEventArgs const&) { self.step(-self.smallChange); }));
    return n;
  }

  // The default range covers every finite double. Value starts as NaN, which is the empty box.
  double minimum = -std::numeric_limits<double>::max();
  double maximum = std::numeric_limits<double>::max();
  double value = std::nan("");
  double smallChange = 1, largeChange = 10;
  NumberBoxSpinButtonPlacementMode placement = NumberBoxSpinButtonPlacementMode::Hidden;
  Event<IInspectable const&, NumberBoxValueChangedEventArgs const&> valueChanged;

  TextBox const& box() const noexcept { return box_; }

  // NaN passes through unchanged. When maximum is below minimum, the upper bound becomes minimum,
  // which keeps clamp's rule that lo must not exceed hi. For example, min 5 and max 2 turn every
  // number into 5.
  double coerce(double v) const {
    if (std::isnan(v)) return v;
    return std::clamp(v, minimum, std::max(minimum, maximum));
  }

  void setValue(double v) {
    v = coerce(v);
    double old = value;
    // NaN never compares equal to NaN, so two NaNs are counted as the same by hand; otherwise
    // clearing an already empty box would raise the event.
    bool same = (std::isnan(v) && std::isnan(old)) || v == old;
    value = v;
    // The text shows the value even when it did not change (typed text that clamps to it).
    showValue();
    if (same) return;
    updateSpinEnabled();
    auto keep = self();
    // Handlers run after value, text and spin buttons are already updated, so they see the new
    // state.
    valueChanged(handle(), NumberBoxValueChangedEventArgs(old, v));
  }

  // Re-clamps the current value. For example, a value of 50 with Maximum set to 20 becomes 20 and
  // raises ValueChanged(50, 20).
  void rangeChanged() { setValue(value); }

  // Uses the C locale, so the decimal point is always '.', with the shortest digits that read back
  // to the same double; 2.5 shows as "2.5".
  static hstring format(double v) {
    if (std::isnan(v)) return {};
    return QLocale::c().toString(v, 'f', QLocale::FloatingPointShortest).toStdU16String();
  }
  void showValue() {
    hstring t = format(value);
    // As wide as the number it shows, not as what is being typed.
    sizeTextBoxFor(box_, t);
    if (box_.Text() != t) box_.Text(t);
    updateSpinEnabled();
  }

  // Typed text counts: a number sets the value, empty text clears it, anything else
  // puts the last value back.
  void commit() { commitText(box_.Text()); }
  // Text is trimmed first, so " 12.5 " sets 12.5. Text that does not parse, such as "abc", and
  // results that are not finite only show the last value again.
  void commitText(hstring const& text) {
    QString t = QString::fromStdU16String(text).trimmed();
    if (t.isEmpty()) return setValue(std::nan(""));
    bool ok = false;
    double d = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(d)) return showValue();
    setValue(d);
  }

  // Typed text is committed first, so typing 7 and then pressing Up gives 8. An empty box stays
  // empty, because nothing steps from NaN.
  void step(double change) {
    commit();
    if (std::isnan(value)) return;
    setValue(value + change);
  }

  // Up is disabled once value equals maximum, and Down once it equals minimum. While the box is
  // empty both stay enabled.
  void updateSpinEnabled() {
    up_.IsEnabled(std::isnan(value) || value < maximum);
    down_.IsEnabled(std::isnan(value) || value > minimum);
  }

  // Hidden collapses both buttons. Compact pads the text's right side by 6 + 24 = 30 so the text
  // keeps clear of the buttons laid over it, removes their borders and gives them an all-zero
  // Color brush. Inline keeps a border of 1 and a null background.
  void applyPlacement() {
    bool shown = placement != NumberBoxSpinButtonPlacementMode::Hidden;
    Visibility vis = shown ? Visibility::Visible : Visibility::Collapsed;
    up_.Visibility(vis);
    down_.Visibility(vis);
    bool compact = placement == NumberBoxSpinButtonPlacementMode::Compact;
    // Compact buttons sit inside the box's right edge; the text keeps clear of them.
    Thickness pad{10, 5, compact ? 6 + kCompactButton : 6, 6};
    box_.Padding(pad);
    for (Button const* b : {&up_, &down_}) {
      b->BorderThickness(compact ? Thickness{0, 0, 0, 0} : Thickness{1, 1, 1, 1});
      b->Background(compact ? SolidColorBrush(Color{0, 0, 0, 0}) : Brush(nullptr));
    }
    invalidateMeasure();
  }

  // Only Inline takes width outside the text box: 2 * (4 + 32) = 72.
  double buttonsWidth() const {
    switch (placement) {
      case NumberBoxSpinButtonPlacementMode::Inline: return 2 * (kInlineGap + kInlineButton);
      default: return 0;
    }
  }

  // The text box is measured with the inline buttons' width taken off; the buttons are measured 32
  // wide at the text box's height.
  Size measureOverride(Size available) override {
    double extra = buttonsWidth();
    implOf(box_)->measure({std::max(0.0, available.Width - extra), available.Height});
    Size d = implOf(box_)->desiredSize();
    implOf(up_)->measure({kInlineButton, d.Height});
    implOf(down_)->measure({kInlineButton, d.Height});
    return {d.Width + extra, d.Height};
  }

  // With Inline and a width of 200, the box gets 128, up sits at x 132 and down at 168; each is 32
  // wide, so the row ends at 200.
  Size arrangeOverride(Size s) override {
    double extra = buttonsWidth();
    double boxW = std::max(0.0, s.Width - extra);
    implOf(box_)->arrange({0, 0, boxW, s.Height});
    switch (placement) {
      case NumberBoxSpinButtonPlacementMode::Hidden:
        implOf(up_)->arrange({0, 0, 0, 0});
        implOf(down_)->arrange({0, 0, 0, 0});
        break;
      case NumberBoxSpinButtonPlacementMode::Inline:
        implOf(up_)->arrange({boxW + kInlineGap, 0, kInlineButton, s.Height});
        implOf(down_)->arrange({boxW + 2 * kInlineGap + kInlineButton, 0, kInlineButton, s.Height});
        break;
      case NumberBoxSpinButtonPlacementMode::Compact: {
        // At a height of 32, half is floor(28 / 2) = 14, so the buttons stack at y 2 and 16, and x
        // = boxW - 27 keeps them 3 inside the box's right edge.
        double half = std::floor((s.Height - 4) / 2);
        double x = std::max(0.0, boxW - kCompactButton - 3);
        implOf(up_)->arrange({x, 2, kCompactButton, half});
        implOf(down_)->arrange({x, 2 + half, kCompactButton, half});
        break;
      }
    }
    return s;
  }

 private:
  TextBox box_;
  Button up_, down_;
};

}  // namespace detail

using detail::NumberBoxImpl;

UI_DEFINE_IS_TYPE(NumberBox, NumberBoxImpl)

namespace {
// Casts without checking the type, so the handle must be a non-empty NumberBox.
NumberBoxImpl* N(IInspectable const& h) { return detail::impl_of<NumberBoxImpl>(h); }
}  // namespace

// make() is used rather than a plain construction so that the parts' handlers get wired.
NumberBox::NumberBox() : NumberBox(detail::take, NumberBoxImpl::make()) {}
double NumberBox::Minimum() const { return N(*this)->minimum; }
// Changing the range can change Value and raise ValueChanged.
void NumberBox::Minimum(double v) const {
  N(*this)->minimum = v;
  N(*this)->rangeChanged();
}
double NumberBox::Maximum() const { return N(*this)->maximum; }
void NumberBox::Maximum(double v) const {
  N(*this)->maximum = v;
  N(*this)->rangeChanged();
}
double NumberBox::Value() const { return N(*this)->value; }
void NumberBox::Value(double v) const { N(*this)->setValue(v); }
double NumberBox::SmallChange() const { return N(*this)->smallChange; }
// The step sizes take effect on the next step; nothing is re-clamped.
void NumberBox::SmallChange(double v) const { N(*this)->smallChange = v; }
double NumberBox::LargeChange() const { return N(*this)->largeChange; }
void NumberBox::LargeChange(double v) const { N(*this)->largeChange = v; }
NumberBoxSpinButtonPlacementMode NumberBox::SpinButtonPlacementMode() const { return N(*this)->placement; }
void NumberBox::SpinButtonPlacementMode(NumberBoxSpinButtonPlacementMode v) const {
  N(*this)->placement = v;
  N(*this)->applyPlacement();
}
hstring NumberBox::Text() const { return N(*this)->box().Text(); }
// Goes through commitText, so "" clears the value to NaN and text that is not a number puts the
// last value back.
void NumberBox::Text(hstring_view v) const { N(*this)->commitText(hstring(v)); }
hstring NumberBox::PlaceholderText() const { return N(*this)->box().PlaceholderText(); }
void NumberBox::PlaceholderText(hstring_view v) const { N(*this)->box().PlaceholderText(v); }
event_token NumberBox::ValueChanged(NumberBoxValueChangedEventHandler const& h) const { return N(*this)->valueChanged.add(h); }
void NumberBox::ValueChanged(event_token const& t) const noexcept { N(*this)->valueChanged.remove(t); }

}  // namespace ui
