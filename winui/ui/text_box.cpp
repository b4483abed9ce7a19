#include "ui/text_box.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

#include "ui/detail/control_impl.h"
#include "ui/detail/fonts.h"
#include "ui/detail/pointer_routing.h"

namespace ui {

namespace detail {

class TextBoxImpl;

// Hands the line edit's keys to the element first, so KeyDown handlers run
// before the edit acts on the key.
class KeyFilter : public QObject {
 public:
  explicit KeyFilter(TextBoxImpl* owner) : owner_(owner) {}
  bool eventFilter(QObject* watched, QEvent* e) override;
  TextBoxImpl* owner_;
};

class TextBoxImpl : public ControlImpl {
 public:
  TextBoxImpl() : filter_(this) {
    padding = {10, 5, 6, 6};
    borderThickness = {1, 1, 1, 1};
    cornerRadius = {4, 4, 4, 4};
    minHeight = 32;
    minWidth = 64;
    realizeWidget();
    edit_ = new QLineEdit(widget_);
    edit_->setFrame(false);
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    edit_->installEventFilter(&filter_);
    edit_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; margin: 0; }"));
    QPalette pal = edit_->palette();
    pal.setColor(QPalette::Text, QColor(0xFF, 0xFF, 0xFF));
    pal.setColor(QPalette::PlaceholderText, QColor(0xFF, 0xFF, 0xFF, 0x8A));
    pal.setColor(QPalette::Highlight, QColor(0x76, 0x52, 0xFF));
    pal.setColor(QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
    pal.setColor(QPalette::Disabled, QPalette::Text, QColor(0xFF, 0xFF, 0xFF, 0x5D));
    edit_->setPalette(pal);
    applyFont();
    widget_->setFocusProxy(edit_);
    QObject::connect(edit_, &QLineEdit::textChanged, &filter_, [this](QString const&) {
      // The box's desired width follows its text.
      invalidateMeasure();
      raiseTextChanged();
    });
    updateFocusPolicy();
  }
  std::string_view typeName() const noexcept override { return "TextBox"; }
  bool focusable() const noexcept override { return true; }

  Event<IInspectable const&, TextChangedEventArgs const&> textChanged;
  int maxLength = 0;

  QLineEdit* edit() const noexcept { return edit_; }
  QWidget* focusTarget() const override {
    return effectiveEnabled() && tabStop ? static_cast<QWidget*>(edit_) : nullptr;
  }

  void applyFont() {
    edit_->setFont(uiFont(fontSize, fontWeight, fontFamily));
    invalidateMeasure();
  }
  void textPropertiesChanged() override { applyFont(); }

  void raiseTextChanged() {
    // WinUI raises TextChanged asynchronously, after the change is complete.
    std::weak_ptr<Object> weak = weak_from_this();
    postToUi([weak] {
      if (auto self = std::static_pointer_cast<TextBoxImpl>(weak.lock()))
        self->textChanged(self->handle(), TextChangedEventArgs(self->handle()));
    });
  }

  Size measureOverride(Size) override {
    QFontMetricsF fm(edit_->font());
    Size c = chrome();
    double text = std::ceil(fm.horizontalAdvance(edit_->text().isEmpty() ? edit_->placeholderText() : edit_->text()));
    return {text + c.Width + 4, std::ceil(fm.height()) + c.Height};
  }

  Size arrangeOverride(Size finalSize) override {
    Rect inner = innerRect(finalSize);
    QFontMetricsF fm(edit_->font());
    double h = std::min(inner.Height, std::ceil(fm.height()) + 4);
    double y = inner.Y + (inner.Height - h) / 2;
    edit_->setGeometry(static_cast<int>(std::lround(inner.X)), static_cast<int>(std::lround(y)),
                       static_cast<int>(std::lround(inner.Width)), static_cast<int>(std::lround(h)));
    return finalSize;
  }

  void paint(QPainter& p) override {
    bool isFocused = edit_->hasFocus();
    QColor fill = paintColor(background).value_or(isFocused ? QColor(0x1E, 0x1E, 0x1E, 0xB3)
                                                  : hovered ? palette::controlFillHover()
                                                            : palette::controlFill());
    QColor stroke = paintColor(borderBrush).value_or(palette::controlStroke());
    if (!effectiveEnabled()) fill.setAlphaF(fill.alphaF() * 0.5);
    paintChrome(p, fill, stroke);
    Size s = renderSize();
    // The bottom line, thicker and in the accent colour while focused.
    p.setPen(Qt::NoPen);
    p.setBrush(isFocused ? palette::accent() : palette::strongStroke());
    double lineH = isFocused ? 2 : 1;
    p.save();
    p.setClipPath(roundedPath(QRectF(0, 0, s.Width, s.Height), cornerRadius));
    p.drawRect(QRectF(0, s.Height - lineH, s.Width, lineH));
    p.restore();
  }

  void focusChanged(bool in, bool byKeyboard) override {
    ControlImpl::focusChanged(in, byKeyboard);
    update();
  }

  void mousePress(QMouseEvent* e) override {
    if (effectiveEnabled()) edit_->setFocus(Qt::MouseFocusReason);
    e->accept();
  }

  // Returns true when a KeyDown handler took the key.
  bool routeFromEdit(QKeyEvent* e, bool down) { return routeKey(e, down); }

 private:
  KeyFilter filter_;
  QLineEdit* edit_;
};

bool KeyFilter::eventFilter(QObject*, QEvent* e) {
  if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut) {
    // The edit holds the box's focus: the box reports it as its own.
    bool in = e->type() == QEvent::FocusIn;
    auto reason = static_cast<QFocusEvent*>(e)->reason();
    bool keyboard = in && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason);
    auto keep = owner_->shared_from_this();
    ++dispatchDepth();
    try {
      owner_->focusChanged(in, keyboard);
      raiseFocus(*owner_, in);
    } catch (...) {
      reportUnhandled(std::current_exception());
    }
    --dispatchDepth();
    return false;
  }
  if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
  auto keep = owner_->shared_from_this();
  ++dispatchDepth();
  bool handled = false;
  try {
    handled = owner_->routeFromEdit(static_cast<QKeyEvent*>(e), e->type() == QEvent::KeyPress);
  } catch (...) {
    reportUnhandled(std::current_exception());
  }
  --dispatchDepth();
  return handled;
}

}  // namespace detail

using detail::TextBoxImpl;

UI_DEFINE_IS_TYPE(TextBox, TextBoxImpl)

namespace {
TextBoxImpl* T(IInspectable const& h) { return detail::impl_of<TextBoxImpl>(h); }
}  // namespace

TextBox::TextBox() : TextBox(detail::take, std::make_shared<TextBoxImpl>()) {}
hstring TextBox::Text() const { return T(*this)->edit()->text().toStdU16String(); }
void TextBox::Text(hstring_view v) const {
  QString s = QString::fromUtf16(v.data(), static_cast<qsizetype>(v.size()));
  auto* t = T(*this);
  if (t->maxLength > 0 && s.size() > t->maxLength) s.truncate(t->maxLength);
  if (t->edit()->text() == s) return;
  t->edit()->setText(s);
}
hstring TextBox::PlaceholderText() const { return T(*this)->edit()->placeholderText().toStdU16String(); }
void TextBox::PlaceholderText(hstring_view v) const {
  T(*this)->edit()->setPlaceholderText(QString::fromUtf16(v.data(), static_cast<qsizetype>(v.size())));
  T(*this)->invalidateMeasure();
}
int32_t TextBox::MaxLength() const { return T(*this)->maxLength; }
void TextBox::MaxLength(int32_t v) const {
  auto* t = T(*this);
  t->maxLength = std::max(0, v);
  t->edit()->setMaxLength(t->maxLength > 0 ? t->maxLength : 32767);
}
bool TextBox::IsReadOnly() const { return T(*this)->edit()->isReadOnly(); }
void TextBox::IsReadOnly(bool v) const { T(*this)->edit()->setReadOnly(v); }
ui::TextAlignment TextBox::TextAlignment() const {
  auto a = T(*this)->edit()->alignment();
  if (a & Qt::AlignHCenter) return ui::TextAlignment::Center;
  if (a & Qt::AlignRight) return ui::TextAlignment::Right;
  return ui::TextAlignment::Left;
}
void TextBox::TextAlignment(ui::TextAlignment v) const {
  Qt::Alignment a = v == ui::TextAlignment::Center  ? Qt::AlignHCenter
                    : v == ui::TextAlignment::Right ? Qt::AlignRight
                                                    : Qt::AlignLeft;
  T(*this)->edit()->setAlignment(a | Qt::AlignVCenter);
}
int32_t TextBox::SelectionStart() const {
  auto* e = T(*this)->edit();
  return e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
}
int32_t TextBox::SelectionLength() const { return T(*this)->edit()->selectedText().size(); }
void TextBox::Select(int32_t start, int32_t length) const {
  if (start < 0 || length < 0) throw hresult_invalid_argument();
  T(*this)->edit()->setSelection(start, length);
}
void TextBox::SelectAll() const { T(*this)->edit()->selectAll(); }
event_token TextBox::TextChanged(TextChangedEventHandler const& h) const { return T(*this)->textChanged.add(h); }
void TextBox::TextChanged(event_token const& t) const noexcept { T(*this)->textChanged.remove(t); }

}  // namespace ui
