/*
 * An on/off switch control. ToggleSwitchImpl keeps up to three child elements (header, on content,
 * off content) and lays them out as the header on top, then a row with a painted track at the left
 * and the current state's content to its right. setSlot is the one path that replaces a child;
 * values that are not elements become text blocks. setOn is the one path that changes isOn,
 * whether from the IsOn setter, a mouse release or Space, and it raises toggled. The ToggleSwitch
 * handle methods only forward to the impl through S.
 */
#include "ui/toggle_switch.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/detail/control_impl.h"
#include "ui/detail/text_block_impl.h"

namespace ui {

namespace detail {

namespace {
constexpr double kTrackWidth = 40, kTrackHeight = 20, kGap = 12, kRow = 32, kHeaderGap = 8;
}

class ToggleSwitchImpl : public ControlImpl {
 public:
  ToggleSwitchImpl() {
    hAlign = HorizontalAlignment::Left;
    vAlign = VerticalAlignment::Center;
    minWidth = 154;
    updateFocusPolicy();
    // Texts of the switch's two states in the program's language.
    setSlot(on_, box_value(u"Açık"), onContent);
    setSlot(off_, box_value(u"Kapalı"), offContent);
  }
  std::string_view typeName() const noexcept override { return "ToggleSwitch"; }
  bool focusable() const noexcept override { return true; }

  bool isOn = false;
  IInspectable header{nullptr}, onContent{nullptr}, offContent{nullptr};
  Event<IInspectable const&, RoutedEventArgs const&> toggled;

  // store keeps the value exactly as given, so the getters return it rather than the child built
  // from it. The old child is removed before the new one is appended; a null value leaves the slot
  // empty. Element values are inserted as they are; anything else is unboxed as hstring, so a
  // non-string value gives an empty text block. slot is a raw pointer to a child owned by the
  // children list.
  void setSlot(UIElementImpl*& slot, IInspectable const& value, IInspectable& store) {
    store = value;
    if (slot) {
      int i = indexOfChild(slot);
      if (i >= 0) removeChildAt(static_cast<size_t>(i));
      slot = nullptr;
    }
    if (!value) return;
    std::shared_ptr<UIElementImpl> e = std::dynamic_pointer_cast<UIElementImpl>(value.get_shared());
    if (!e) {
      auto t = std::make_shared<TextBlockImpl>();
      t->setText(unbox_value_or<hstring>(value, hstring()));
      e = t;
    }
    slot = e.get();
    insertChild(children().size(), e);
  }
  void setHeader(IInspectable const& v) { setSlot(header_, v, header); }
  void setOnContent(IInspectable const& v) { setSlot(on_, v, onContent); }
  void setOffContent(IInspectable const& v) { setSlot(off_, v, offContent); }

  // The early return means toggled fires only on a real change. Arrange is invalidated because it
  // decides which content is hidden. keep holds self() while the handlers run.
  void setOn(bool v) {
    if (isOn == v) return;
    isOn = v;
    invalidateArrange();
    update();
    auto keep = self();
    toggled(handle(), RoutedEventArgs(handle()));
  }

  // Both contents are measured and the larger sets the size, so toggling never changes it. Header
  // 60×16, on 24×18, off 40×18: width max(60, 40+12+40) = 92, height 16+8+max(32, 18) = 56.
  Size measureOverride(Size available) override {
    double width = 0, height = 0;
    if (header_) {
      header_->measure(available);
      width = header_->desiredSize().Width;
      height = header_->desiredSize().Height + kHeaderGap;
    }
    double contentW = 0, contentH = 0;
    for (auto* s : {on_, off_}) {
      if (!s) continue;
      // Content gets the width left after the track and gap, never below zero.
      s->measure({std::max(0.0, available.Width - kTrackWidth - kGap), kInfinity});
      contentW = std::max(contentW, s->desiredSize().Width);
      contentH = std::max(contentH, s->desiredSize().Height);
    }
    width = std::max(width, kTrackWidth + kGap + contentW);
    height += std::max(kRow, contentH);
    return {width, height};
  }

  // The header spans the full width at the top. Both contents are arranged, centered and rounded
  // in the row beside the track, and only visibility changes when toggling.
  Size arrangeOverride(Size finalSize) override {
    double top = 0;
    if (header_) {
      header_->arrange({0, 0, finalSize.Width, header_->desiredSize().Height});
      top = header_->desiredSize().Height + kHeaderGap;
    }
    trackTop_ = top;
    rowHeight_ = std::max(0.0, finalSize.Height - top);
    for (auto* s : {on_, off_}) {
      if (!s) continue;
      Size d = s->desiredSize();
      // True for the on content while off, and for the off content while on.
      s->layoutHidden = (s == on_) != isOn;
      s->arrange({kTrackWidth + kGap, std::round(top + (rowHeight_ - d.Height) / 2),
                  std::max(0.0, finalSize.Width - kTrackWidth - kGap), d.Height});
    }
    return finalSize;
  }

  void paint(QPainter& p) override {
    // The half-pixel offset and one-pixel-smaller size put the 1px stroke on whole pixels. The
    // track is centered in the row: a row of 32 and a track of 20 give an offset of 6.
    QRectF track(0.5, trackTop_ + std::round((rowHeight_ - kTrackHeight) / 2) + 0.5, kTrackWidth - 1, kTrackHeight - 1);
    bool enabledNow = effectiveEnabled();
    p.setPen(Qt::NoPen);
    if (isOn) {
      QColor fill = palette::accent();
      if (hovered) fill = fill.lighter(108);
      if (!enabledNow) fill.setAlphaF(0.4);
      p.setBrush(fill);
      p.drawRoundedRect(track, kTrackHeight / 2, kTrackHeight / 2);
      p.setBrush(palette::accentText());
      double d = hovered ? 14 : 12;
      // The knob centers 10 from the right end when on and 10 from the left when off; hovering
      // enlarges it from 12 to 14.
      p.drawEllipse(QPointF(track.right() - 10, track.center().y()), d / 2, d / 2);
    } else {
      QColor stroke = palette::strongStroke();
      if (!enabledNow) stroke.setAlphaF(0.3);
      p.setBrush(hovered ? palette::controlFillHover() : QColor(0, 0, 0, 0x20));
      p.setPen(QPen(stroke, 1));
      p.drawRoundedRect(track, kTrackHeight / 2, kTrackHeight / 2);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xFF, 0xFF, 0xFF, enabledNow ? 0xC5 : 0x5D));
      double d = hovered ? 14 : 12;
      p.drawEllipse(QPointF(track.left() + 10, track.center().y()), d / 2, d / 2);
    }
    paintFocus(p);
  }

  // Press only records the press; the toggle waits for the release. Focus moves only when the
  // switch is a tab stop.
  void mousePress(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !effectiveEnabled()) return e->ignore();
    pressed = true;
    if (tabStop) widget_->setFocus(Qt::MouseFocusReason);
    e->accept();
  }
  void mouseRelease(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return e->ignore();
    bool was = pressed;
    pressed = false;
    e->accept();
    // pressed is cleared even for a release outside; only a press then release inside the widget
    // toggles, so dragging off cancels.
    if (was && widget_->rect().contains(e->position().toPoint()) && effectiveEnabled()) setOn(!isOn);
  }
  void keyPress(QKeyEvent* e) override {
    // routeKey sees the key first; when it reports true the key is taken and the switch does not
    // toggle.
    if (routeKey(e, true)) return e->accept();
    // Auto-repeat is skipped so holding Space toggles once.
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat() && effectiveEnabled()) {
      e->accept();
      setOn(!isOn);
      return;
    }
    e->ignore();
  }

 private:
  UIElementImpl* header_ = nullptr;
  UIElementImpl* on_ = nullptr;
  UIElementImpl* off_ = nullptr;
  // Written by arrange and read by paint; rowHeight_ starts at kRow so a paint before any arrange
  // still centers the track.
  double trackTop_ = 0;
  double rowHeight_ = kRow;
};

}  // namespace detail

using detail::ToggleSwitchImpl;

UI_DEFINE_IS_TYPE(ToggleSwitch, ToggleSwitchImpl)

namespace {
ToggleSwitchImpl* S(IInspectable const& h) { return detail::impl_of<ToggleSwitchImpl>(h); }
}  // namespace

ToggleSwitch::ToggleSwitch() : ToggleSwitch(detail::take, std::make_shared<ToggleSwitchImpl>()) {}
bool ToggleSwitch::IsOn() const { return S(*this)->isOn; }
// Going through setOn means changes made by code raise Toggled too.
void ToggleSwitch::IsOn(bool v) const { S(*this)->setOn(v); }
IInspectable ToggleSwitch::Header() const { return S(*this)->header; }
void ToggleSwitch::Header(IInspectable const& v) const { S(*this)->setHeader(v); }
IInspectable ToggleSwitch::OnContent() const { return S(*this)->onContent; }
void ToggleSwitch::OnContent(IInspectable const& v) const { S(*this)->setOnContent(v); }
IInspectable ToggleSwitch::OffContent() const { return S(*this)->offContent; }
void ToggleSwitch::OffContent(IInspectable const& v) const { S(*this)->setOffContent(v); }
event_token ToggleSwitch::Toggled(RoutedEventHandler const& h) const { return S(*this)->toggled.add(h); }
void ToggleSwitch::Toggled(event_token const& t) const noexcept { S(*this)->toggled.remove(t); }

}  // namespace ui
