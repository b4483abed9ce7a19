/*
 * Implements the shared state and behaviour of controls and content controls, and the public
 * handle accessors that forward to them. ControlImpl holds brushes, font, border, padding, the
 * enabled flag and hover, press and focus flags; its setters store a value and then ask for a
 * repaint, a new measure or both, depending on whether the value can change the control's size.
 * ContentControlImpl turns its content or template into one child, the presenter, and lays it out
 * inside the chrome and inset, placing it by the content alignments. The public Control,
 * ContentControl and UserControl methods reach the implementation through impl_of and call these
 * setters.
 */
#include "ui/control.h"

#include <QPainter>

#include "ui/detail/control_impl.h"
#include "ui/data_template.h"
#include "ui/detail/text_block_impl.h"

namespace ui {

namespace detail {

// ---------------------------------------------------------------- Control

ControlImpl::ControlImpl() {
  createOwnWidget(true);
  setHostsChildren(true);
}

// Runs once the widget exists and applies the focus policy and disabled state that setters stored
// earlier, when there was no widget to change.
void ControlImpl::widgetCreated() {
  updateFocusPolicy();
  if (!enabled) widget_->setEnabled(false);
}

// A control gets keyboard and mouse focus only when it is both focusable and a tab stop; clearing
// either one gives it no focus at all.
void ControlImpl::updateFocusPolicy() {
  if (widget_) widget_->setFocusPolicy(focusable() && tabStop ? Qt::StrongFocus : Qt::NoFocus);
}

void ControlImpl::setEnabled(bool v) {
  // Setting the same value again sends no notification.
  if (enabled == v) return;
  enabled = v;
  notifyEnabledChanged();
}

// The effective state can be false while the own flag is true, when the control sits inside a
// disabled one.
void ControlImpl::enabledChanged() {
  // Qt disables the widgets inside as well; a disabled control takes no input.
  if (widget_) widget_->setEnabled(enabled);
  // Clearing the pointer flags keeps a control that is disabled in mid-press or mid-hover from
  // staying drawn as pressed or hovered.
  if (!effectiveEnabled()) {
    hovered = false;
    pressed = false;
  }
  update();
}

void ControlImpl::setTabStop(bool v) {
  // There is no equality check, so setting the same value again just recomputes the policy.
  tabStop = v;
  updateFocusPolicy();
}

void ControlImpl::setForeground(Brush const& b) {
  foreground = b;
  // A colour change notifies text children and repaints, but asks for no new measure because it
  // cannot change the size; the font setters below do ask for one.
  notifyTextPropertiesChanged();
  update();
}

void ControlImpl::setFontSize(double v) {
  if (fontSize == v) return;
  fontSize = v;
  notifyTextPropertiesChanged();
  invalidateMeasure();
}

void ControlImpl::setFontWeight(FontWeight v) {
  fontWeight = v;
  notifyTextPropertiesChanged();
  invalidateMeasure();
}

void ControlImpl::setFontFamily(hstring v) {
  fontFamily = std::move(v);
  notifyTextPropertiesChanged();
  invalidateMeasure();
}

// Always yields a colour: the foreground brush's colour, or the default when the brush has none.
// When the control is disabled, its alpha is scaled by 0.4, so an opaque colour drops to 0.4 and
// one at 0.5 drops to 0.2.
std::optional<QColor> ControlImpl::providedForeground() const {
  QColor c = paintColor(foreground).value_or(defaultForeground());
  if (!effectiveEnabled()) c.setAlphaF(c.alphaF() * 0.4);
  return c;
}

void ControlImpl::hoverChanged(bool in) {
  bool const wasHovered = hovered;
  bool const wasPressed = pressed;
  // A disabled control never becomes hovered. Leaving the control also ends any press, so
  // releasing the button outside it does not leave it pressed.
  hovered = in && effectiveEnabled();
  if (!in) pressed = false;
  // A repaint of a control with nothing to show for the pointer (a scroll
  // viewer, whose repaint is the whole page inside it) only costs time.
  if (pressed != wasPressed || (hovered != wasHovered && showsHover())) update();
}

void ControlImpl::focusChanged(bool in, bool byKeyboard) {
  focused = in;
  // Keyboard focus is recorded only together with focus, so losing focus clears both flags.
  keyboardFocus = in && byKeyboard;
  update();
}

void ControlImpl::paintChrome(QPainter& p, std::optional<QColor> fill, std::optional<QColor> stroke) {
  Size s = renderSize();
  // The box fills the whole render size; the corner radius and border thickness shape it.
  paintBox(p, QRectF(0, 0, s.Width, s.Height), cornerRadius, borderThickness, fill, stroke);
}

void ControlImpl::paintFocus(QPainter& p) {
  // The ring is drawn only when all three hold: focus, focus that came from the keyboard, and
  // system focus visuals switched on.
  if (!keyboardFocus || !focused || !systemFocusVisuals) return;
  Size s = renderSize();
  p.save();
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(palette::focusStroke(), 2));
  CornerRadius r = cornerRadius;
  // The 2-pixel pen is centred on a path inset by 1, so the stroke stays inside the bounds. For a
  // 100×40 control the path runs from 1 to 99, and the stroke covers 0–2 and 98–100.
  p.drawPath(roundedPath(QRectF(1, 1, s.Width - 2, s.Height - 2), r));
  p.restore();
}

void ControlImpl::paint(QPainter& p) {
  // The chrome is drawn first so the focus ring lies on top of it.
  paintChrome(p, paintColor(background), paintColor(borderBrush));
  paintFocus(p);
}

// ---------------------------------------------------------------- ContentControl

void ContentControlImpl::setContent(IInspectable const& c) {
  // The same text again (a status refresh, say) keeps the text block shown:
  // a new one would be laid out and painted for nothing.
  if (!contentTemplate) {
    // This shortcut is taken only without a template and only when a presenter already exists. The
    // new box is still stored, so Content returns it.
    auto const now = unbox_optional<hstring>(content);
    auto const next = unbox_optional<hstring>(c);
    if (now && next && *now == *next && presenter()) {
      content = c;
      return;
    }
  }
  content = c;
  refreshPresenter();
}

void ContentControlImpl::setContentTemplate(IInspectable const& t) {
  contentTemplate = t;
  refreshPresenter();
}

// Rebuilds the single child from scratch. A template wins over the content, and each call loads a
// new tree from it. If the template's root is not an element, nothing is shown.
void ContentControlImpl::refreshPresenter() {
  clearChildren();
  if (auto t = contentTemplate.try_as<DataTemplate>()) {
    if (auto e = std::dynamic_pointer_cast<UIElementImpl>(t.LoadContent().get_shared())) insertChild(0, e);
    return;
  }
  IInspectable const& c = content;
  // Null content leaves the control empty.
  if (!c) return;
  if (auto element = std::dynamic_pointer_cast<UIElementImpl>(c.get_shared())) {
    insertChild(0, element);
    return;
  }
  // Any other content becomes a text block. Strings, doubles and 32-bit integers fill its text;
  // other boxed values leave it empty. Doubles use QString::number's default format, so 3.14159265
  // shows as "3.14159".
  auto text = std::make_shared<TextBlockImpl>();
  if (auto s = unbox_optional<hstring>(c)) text->setText(*s);
  else if (auto d = unbox_optional<double>(c)) text->setText(QString::number(*d).toStdU16String());
  else if (auto i = unbox_optional<int32_t>(c)) text->setText(QString::number(*i).toStdU16String());
  insertChild(0, text);
}

// The size is the chrome plus the inset plus what the child wants, and the child is measured with
// what is left. Example: available 200×100 and chrome with inset 24×16 give the child 176×84; if
// the child wants 50×20, the result is 74×36.
Size ContentControlImpl::measureOverride(Size available) {
  Size c = chrome();
  Thickness in = contentInset();
  c.Width += in.Left + in.Right;
  c.Height += in.Top + in.Bottom;
  auto* child = presenter();
  if (!child) return c;
  // The clamp keeps the child's available size from going negative when the chrome is larger than
  // the space offered.
  child->measure({std::max(0.0, available.Width - c.Width), std::max(0.0, available.Height - c.Height)});
  Size d = child->desiredSize();
  return {d.Width + c.Width, d.Height + c.Height};
}

// Any alignment other than Stretch gives the child at most its desired size and places it in the
// inner rect. Example: inner width 200, desired width 60, Center moves the slot right by 70; Right
// moves it by 140.
Size ContentControlImpl::arrangeOverride(Size finalSize) {
  auto* child = presenter();
  if (!child) return finalSize;
  Rect inner = innerRect(finalSize);
  Thickness in = contentInset();
  inner.X += in.Left;
  inner.Y += in.Top;
  inner.Width = std::max(0.0, inner.Width - in.Left - in.Right);
  inner.Height = std::max(0.0, inner.Height - in.Top - in.Bottom);
  Size d = child->desiredSize();
  Rect slot = inner;
  if (hContent != HorizontalAlignment::Stretch) {
    slot.Width = std::min(d.Width, inner.Width);
    if (hContent == HorizontalAlignment::Center) slot.X += (inner.Width - slot.Width) / 2;
    else if (hContent == HorizontalAlignment::Right) slot.X += inner.Width - slot.Width;
  }
  if (vContent != VerticalAlignment::Stretch) {
    slot.Height = std::min(d.Height, inner.Height);
    if (vContent == VerticalAlignment::Center) slot.Y += (inner.Height - slot.Height) / 2;
    else if (vContent == VerticalAlignment::Bottom) slot.Y += inner.Height - slot.Height;
  }
  // Only the position is rounded to layout pixels; the width and height keep their exact values.
  slot.X = roundLayout(slot.X);
  slot.Y = roundLayout(slot.Y);
  child->arrange(slot);
  return finalSize;
}

class PlainContentControlImpl : public ContentControlImpl {
 public:
  // This is the implementation behind a plain ContentControl, and it differs from the base only in
  // the type name it reports.
  std::string_view typeName() const noexcept override { return "ContentControl"; }
};

class UserControlImpl : public ContentControlImpl {
 public:
  UserControlImpl() {
    // A user control hosts a page, so its content fills the whole area instead of taking its
    // desired size.
    hContent = HorizontalAlignment::Stretch;
    vContent = VerticalAlignment::Stretch;
    // With no widget yet, this call changes nothing; widgetCreated applies the policy once the
    // widget exists.
    updateFocusPolicy();
  }
  std::string_view typeName() const noexcept override { return "UserControl"; }
  bool focusable() const noexcept override { return true; }
  void mousePress(QMouseEvent* e) override;
};

void UserControlImpl::mousePress(QMouseEvent* e) {
  // A click on an enabled tab-stop user control moves focus to it before the base press handling
  // runs.
  if (effectiveEnabled() && tabStop) widget_->setFocus(Qt::MouseFocusReason);
  UIElementImpl::mousePress(e);
}

}  // namespace detail

using detail::ContentControlImpl;
using detail::ControlImpl;

UI_DEFINE_IS_TYPE(Control, ControlImpl)
UI_DEFINE_IS_TYPE(ContentControl, ContentControlImpl)
UI_DEFINE_IS_TYPE(UserControl, detail::UserControlImpl)

namespace {
ControlImpl* C(IInspectable const& h) { return detail::impl_of<ControlImpl>(h); }
}  // namespace

Brush Control::Background() const { return C(*this)->background; }
// A background only needs a repaint, while a border thickness also changes the chrome size and so
// asks for a new measure.
void Control::Background(Brush const& v) const {
  C(*this)->background = v;
  C(*this)->update();
}
Brush Control::Foreground() const { return C(*this)->foreground; }
void Control::Foreground(Brush const& v) const { C(*this)->setForeground(v); }
Brush Control::BorderBrush() const { return C(*this)->borderBrush; }
void Control::BorderBrush(Brush const& v) const {
  C(*this)->borderBrush = v;
  C(*this)->update();
}
ui::Thickness Control::BorderThickness() const { return C(*this)->borderThickness; }
void Control::BorderThickness(ui::Thickness const& v) const {
  C(*this)->borderThickness = v;
  C(*this)->invalidateMeasure();
  C(*this)->update();
}
ui::Thickness Control::Padding() const { return C(*this)->padding; }
void Control::Padding(ui::Thickness const& v) const {
  C(*this)->padding = v;
  C(*this)->invalidateMeasure();
}
ui::CornerRadius Control::CornerRadius() const { return C(*this)->cornerRadius; }
void Control::CornerRadius(ui::CornerRadius const& v) const {
  C(*this)->cornerRadius = v;
  C(*this)->update();
}
double Control::FontSize() const { return C(*this)->fontSize; }
void Control::FontSize(double v) const { C(*this)->setFontSize(v); }
ui::FontWeight Control::FontWeight() const { return C(*this)->fontWeight; }
void Control::FontWeight(ui::FontWeight v) const { C(*this)->setFontWeight(v); }
hstring Control::FontFamily() const { return C(*this)->fontFamily; }
void Control::FontFamily(hstring_view v) const { C(*this)->setFontFamily(hstring(v)); }
// Returns the effective state. After IsEnabled(true) on a control inside a disabled one, this
// still reads false.
bool Control::IsEnabled() const { return C(*this)->effectiveEnabled(); }
void Control::IsEnabled(bool v) const { C(*this)->setEnabled(v); }
bool Control::UseSystemFocusVisuals() const { return C(*this)->systemFocusVisuals; }
void Control::UseSystemFocusVisuals(bool v) const {
  C(*this)->systemFocusVisuals = v;
  C(*this)->update();
}
bool Control::IsTabStop() const { return C(*this)->tabStop; }
void Control::IsTabStop(bool v) const { C(*this)->setTabStop(v); }
ui::HorizontalAlignment Control::HorizontalContentAlignment() const { return C(*this)->hContent; }
void Control::HorizontalContentAlignment(ui::HorizontalAlignment v) const {
  C(*this)->hContent = v;
  // Content alignment only moves the child within the space it already has, so a new arrange is
  // enough and no new measure is needed.
  C(*this)->invalidateArrange();
}
ui::VerticalAlignment Control::VerticalContentAlignment() const { return C(*this)->vContent; }
void Control::VerticalContentAlignment(ui::VerticalAlignment v) const {
  C(*this)->vContent = v;
  C(*this)->invalidateArrange();
}
ui::FocusState Control::FocusState() const {
  auto* c = C(*this);
  if (!c->focused) return FocusState::Unfocused;
  // Focus that did not come from the keyboard, including focus from a click, is reported as
  // Programmatic.
  return c->keyboardFocus ? FocusState::Keyboard : FocusState::Programmatic;
}

ContentControl::ContentControl() : ContentControl(detail::take, std::make_shared<detail::PlainContentControlImpl>()) {}
IInspectable ContentControl::Content() const { return detail::impl_of<ContentControlImpl>(*this)->content; }
DataTemplate ContentControl::ContentTemplate() const {
  return detail::impl_of<ContentControlImpl>(*this)->contentTemplate.try_as<DataTemplate>();
}
void ContentControl::ContentTemplate(DataTemplate const& v) const {
  detail::impl_of<ContentControlImpl>(*this)->setContentTemplate(v);
}
void ContentControl::Content(IInspectable const& v) const { detail::impl_of<ContentControlImpl>(*this)->setContent(v); }

UserControl::UserControl() : UserControl(detail::take, std::make_shared<detail::UserControlImpl>()) {}
UIElement UserControl::Content() const {
  // Returns an empty handle when the stored content is not an element.
  return detail::impl_of<ContentControlImpl>(*this)->content.try_as<UIElement>();
}
void UserControl::Content(UIElement const& v) const { detail::impl_of<ContentControlImpl>(*this)->setContent(v); }

}  // namespace ui
