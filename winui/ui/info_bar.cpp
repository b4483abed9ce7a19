/*
 * Implements the InfoBar control as a Control that owns three child parts, all created in its
 * constructor: a semibold title, a wrapping message and a close button showing ×. Measure and
 * arrange lay them out in one row after a round severity icon, with the close button pinned to the
 * top right. A closed bar measures to zero and hides every part. Closing, by the button or by
 * IsOpen(false), raises Closed with the matching reason, while opening raises nothing; the public
 * InfoBar methods reach the impl through B.
 */
#include "ui/info_bar.h"

#include <array>

#include <QPainter>

#include "ui/detail/button_impl.h"
#include "ui/detail/control_impl.h"
#include "ui/detail/text_block_impl.h"

namespace ui {

namespace detail {

namespace {
// Layout sizes in pixels. With the close button shown, the right margin is kClose + 2 ×
// kCloseInset = 48, otherwise kRight = 16. So a closable bar 400 wide leaves 400 − 16 − 16 − 12 −
// 48 = 308 for the text.
constexpr double kMinHeight = 48, kLeft = 16, kIcon = 16, kIconGap = 12, kTextGap = 12, kRight = 16;
constexpr double kClose = 38, kCloseInset = 5;
}  // namespace

class InfoBarImpl : public ControlImpl {
 public:
  InfoBarImpl() {
    hAlign = HorizontalAlignment::Stretch;
    vAlign = VerticalAlignment::Top;
    borderThickness = {1, 1, 1, 1};
    cornerRadius = {4, 4, 4, 4};
    auto t = std::make_shared<TextBlockImpl>();
    t->fontWeight = FontWeights::SemiBold();
    title_ = t.get();
    insertChild(children().size(), t);
    auto m = std::make_shared<TextBlockImpl>();
    m->wrapping = TextWrapping::Wrap;
    message_ = m.get();
    insertChild(children().size(), m);
    auto b = std::make_shared<ButtonImpl>();
    b->padding = {0, 0, 0, 0};
    b->borderThickness = {0, 0, 0, 0};
    b->width = kClose;
    b->height = kClose;
    b->setContent(box_value(u"×"));
    // A click on the button closes with reason CloseButton; closing through IsOpen uses
    // Programmatic instead.
    b->click.add([this](IInspectable const&, RoutedEventArgs const&) { setOpen(false, InfoBarCloseReason::CloseButton); });
    close_ = b.get();
    insertChild(children().size(), b);
  }
  std::string_view typeName() const noexcept override { return "InfoBar"; }

  InfoBarSeverity severity = InfoBarSeverity::Informational;
  bool isOpen = false;
  bool closable = true;
  Event<IInspectable const&, InfoBarClosedEventArgs const&> closed;

  hstring const& title() const { return title_->text; }
  hstring const& message() const { return message_->text; }
  // The text lives in the TextBlock parts; a change re-measures because the message's room depends
  // on the title's width.
  void setTitle(hstring v) {
    title_->setText(std::move(v));
    invalidateMeasure();
  }
  void setMessage(hstring v) {
    message_->setText(std::move(v));
    invalidateMeasure();
  }
  // Severity only picks colours and the mark, so a repaint is enough and no new layout is needed.
  void setSeverity(InfoBarSeverity v) {
    severity = v;
    update();
  }
  void setClosable(bool v) {
    if (closable == v) return;
    closable = v;
    invalidateMeasure();
  }
  // Setting the current value does nothing, so Closed fires once per close. keep holds what self()
  // returns until the Closed handlers return.
  void setOpen(bool v, InfoBarCloseReason reason) {
    if (isOpen == v) return;
    isOpen = v;
    invalidateMeasure();
    update();
    if (v) return;
    auto keep = self();
    closed(handle(), InfoBarClosedEventArgs(reason));
  }

  // A closed bar takes no room, though its parts are still measured with zero space. When open,
  // the title keeps one unconstrained line and the message wraps in what remains. With 308 for
  // text and an 80-wide title, the message gets 308 − 80 − 12 = 216. Height is the taller text
  // plus 28, never under 48.
  Size measureOverride(Size available) override {
    if (!isOpen) {
      for (UIElementImpl* c : parts()) c->measure({0, 0});
      return {0, 0};
    }
    double right = closable ? kClose + 2 * kCloseInset : kRight;
    double textWidth = std::max(0.0, available.Width - kLeft - kIcon - kIconGap - right);
    double titleW = 0, titleH = 0;
    if (!title().empty()) {
      title_->measure({kInfinity, kInfinity});
      titleW = title_->desiredSize().Width;
      titleH = title_->desiredSize().Height;
    }
    double gap = titleW > 0 ? kTextGap : 0;
    message_->measure({std::max(0.0, textWidth - titleW - gap), kInfinity});
    close_->measure({kClose, kClose});
    double width = kLeft + kIcon + kIconGap + titleW + gap + message_->desiredSize().Width + right;
    double height = std::max(kMinHeight, std::max(titleH, message_->desiredSize().Height) + 28);
    return {width, height};
  }

  Size arrangeOverride(Size finalSize) override {
    for (UIElementImpl* c : parts()) c->layoutHidden = !isOpen;
    // The close part is also hidden when the bar is not closable, even though measure still sized
    // it.
    close_->layoutHidden = !isOpen || !closable;
    if (!isOpen) {
      for (UIElementImpl* c : parts()) c->arrange({0, 0, 0, 0});
      return finalSize;
    }
    double x = kLeft + kIcon + kIconGap;
    double right = closable ? kClose + 2 * kCloseInset : kRight;
    double textWidth = std::max(0.0, finalSize.Width - x - right);
    double titleW = title().empty() ? 0 : std::min(textWidth, title_->desiredSize().Width);
    double gap = titleW > 0 ? kTextGap : 0;
    // 14 is half of the 28 that measure adds, so the text sits between equal top and bottom
    // margins.
    double rowTop = 14;
    title_->arrange({x, rowTop, titleW, title_->desiredSize().Height});
    message_->arrange({x + titleW + gap, rowTop, std::max(0.0, textWidth - titleW - gap), message_->desiredSize().Height});
    close_->arrange({std::max(0.0, finalSize.Width - kClose - kCloseInset), kCloseInset, kClose, kClose});
    // round((48 − 16) / 2) = 16: the icon is centred in the minimum height and stays at the top
    // when wrapped text makes the bar taller.
    iconTop_ = std::round((kMinHeight - kIcon) / 2);
    return finalSize;
  }

  void paint(QPainter& p) override {
    if (!isOpen) return;
    QColor back, icon;
    switch (severity) {
      case InfoBarSeverity::Informational: back = QColor(0xFF, 0xFF, 0xFF, 0x08), icon = palette::accent(); break;
      case InfoBarSeverity::Success: back = QColor(0x39, 0x3D, 0x1B), icon = QColor(0x6C, 0xCB, 0x5F); break;
      case InfoBarSeverity::Warning: back = QColor(0x43, 0x35, 0x19), icon = QColor(0xFC, 0xE1, 0x00); break;
      case InfoBarSeverity::Error: back = QColor(0x44, 0x27, 0x26), icon = QColor(0xFF, 0x99, 0xA4); break;
    }
    // Inset by half a pixel so the 1-pixel outline falls on whole pixels.
    QRectF r(0.5, 0.5, widget_->width() - 1.0, widget_->height() - 1.0);
    p.setPen(QPen(palette::controlStroke(), 1));
    p.setBrush(back);
    p.drawRoundedRect(r, 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(icon);
    p.drawEllipse(QRectF(kLeft, iconTop_, kIcon, kIcon));
    // The sign inside the round icon: "i", a tick, or "!".
    QPen mark(palette::accentText(), 1.6);
    mark.setCapStyle(Qt::RoundCap);
    p.setPen(mark);
    // Centre of the icon; with the default iconTop_ of 16 that is (24, 24). Warning and Error draw
    // the Informational mark upside down: stem above, dot below.
    double cx = kLeft + kIcon / 2, cy = iconTop_ + kIcon / 2;
    switch (severity) {
      case InfoBarSeverity::Informational:
        p.drawLine(QPointF(cx, cy - 1), QPointF(cx, cy + 4));
        p.drawPoint(QPointF(cx, cy - 4));
        break;
      case InfoBarSeverity::Success:
        p.drawPolyline(QPolygonF({QPointF(cx - 4, cy), QPointF(cx - 1, cy + 3), QPointF(cx + 4, cy - 3)}));
        break;
      case InfoBarSeverity::Warning:
      case InfoBarSeverity::Error:
        p.drawLine(QPointF(cx, cy - 4), QPointF(cx, cy + 1));
        p.drawPoint(QPointF(cx, cy + 4));
        break;
    }
  }

 private:
  std::array<UIElementImpl*, 3> parts() const { return {title_, message_, close_}; }

  TextBlockImpl* title_ = nullptr;
  TextBlockImpl* message_ = nullptr;
  ButtonImpl* close_ = nullptr;
  // Starts at the value arrange computes, so a paint before the first arrange draws the icon in
  // the same place.
  double iconTop_ = 16;
};

}  // namespace detail

using detail::InfoBarImpl;

UI_DEFINE_IS_TYPE(InfoBar, InfoBarImpl)

namespace {
InfoBarImpl* B(IInspectable const& h) { return detail::impl_of<InfoBarImpl>(h); }
}  // namespace

InfoBar::InfoBar() : InfoBar(detail::take, std::make_shared<InfoBarImpl>()) {}
hstring InfoBar::Title() const { return B(*this)->title(); }
void InfoBar::Title(hstring const& v) const { B(*this)->setTitle(v); }
hstring InfoBar::Message() const { return B(*this)->message(); }
void InfoBar::Message(hstring const& v) const { B(*this)->setMessage(v); }
InfoBarSeverity InfoBar::Severity() const { return B(*this)->severity; }
void InfoBar::Severity(InfoBarSeverity v) const { B(*this)->setSeverity(v); }
bool InfoBar::IsOpen() const { return B(*this)->isOpen; }
void InfoBar::IsOpen(bool v) const { B(*this)->setOpen(v, InfoBarCloseReason::Programmatic); }
bool InfoBar::IsClosable() const { return B(*this)->closable; }
void InfoBar::IsClosable(bool v) const { B(*this)->setClosable(v); }
event_token InfoBar::Closed(InfoBarClosedEventHandler const& h) const { return B(*this)->closed.add(h); }
void InfoBar::Closed(event_token const& t) const noexcept { B(*this)->closed.remove(t); }

}  // namespace ui
