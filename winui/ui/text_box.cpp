/*
 * Wraps a Qt editor in an element that behaves like a WinUI text box. It uses a QLineEdit for one
 * line and a QPlainTextEdit when AcceptsReturn or wrapping asks for more, and makeEditor swaps
 * between them while carrying over text, placeholder, selection and modes. The editor holds the
 * text, while the public Text gives and takes line breaks as \r. KeyFilter sits on the editor so
 * that keys pass through the element's KeyDown routing before the editor sees them and editor
 * focus is reported as the box's. Edits raise TextChanged later from the UI queue, and the
 * enforcing_ counter silences that while the box edits the editor itself. Measure takes the width
 * from the placeholder or from the text given to sizeTextBoxFor, and the height from one line or
 * the wrapped text, with an optional header stacked above.
 */
#include "ui/text_box.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <optional>

#include "ui/detail/control_impl.h"
#include "ui/detail/fonts.h"
#include "ui/detail/pointer_routing.h"
#include "ui/detail/text_block_impl.h"
#include "ui/detail/text_box_width.h"
#include "ui/detail/text_layout.h"

namespace ui {

namespace detail {

namespace {
// Space between the header and the box, counted in headerHeight.
constexpr double kHeaderGap = 8;

// WinUI's text box gives and takes line breaks as "\r"; Qt's editor uses "\n".
QString toEditor(QString s) { return withLineFeeds(std::move(s)); }
QString fromEditor(QString s) {
  // Both the paragraph separator and line feeds become \r, so a\nb comes back as a\rb.
  s.replace(QChar::ParagraphSeparator, QLatin1Char('\r'));
  s.replace(QLatin1Char('\n'), QLatin1Char('\r'));
  return s;
}
}  // namespace

class TextBoxImpl;

// Hands the editor's keys to the element first, so KeyDown handlers run
// before the editor acts on the key, and reports the editor's focus as the
// box's.
class KeyFilter : public QObject {
 public:
  // The owner outlives the filter, because the filter is one of its members.
  explicit KeyFilter(TextBoxImpl* owner) : owner_(owner) {}
  bool eventFilter(QObject* watched, QEvent* e) override;
  TextBoxImpl* owner_;
};

class TextBoxImpl : public ControlImpl {
 public:
  // The body runs after every member is built, so makeEditor finds line_ and plain_ null and
  // filter_ ready. The editor is parented to widget_, so realizeWidget must run before makeEditor.
  TextBoxImpl() : filter_(this) {
    padding = {10, 5, 6, 6};
    borderThickness = {1, 1, 1, 1};
    cornerRadius = {4, 4, 4, 4};
    minHeight = 32;
    minWidth = 64;
    realizeWidget();
    makeEditor();
    updateFocusPolicy();
  }
  std::string_view typeName() const noexcept override { return "TextBox"; }
  bool focusable() const noexcept override { return true; }

  Event<IInspectable const&, TextChangedEventArgs const&> textChanged;
  int maxLength = 0;
  bool acceptsReturn = false;
  TextWrapping wrapping = TextWrapping::NoWrap;
  IInspectable header{nullptr};
  // The text the box's width is made for in place of its placeholder.
  std::optional<QString> sizedFor;

  bool multiLine() const noexcept { return acceptsReturn || wrapping != TextWrapping::NoWrap; }
  // Except in the middle of makeEditor, exactly one of line_ and plain_ is set.
  QWidget* editor() const noexcept { return line_ ? static_cast<QWidget*>(line_) : static_cast<QWidget*>(plain_); }
  // There is no focus target while the box is disabled or out of the tab order.
  QWidget* focusTarget() const override { return effectiveEnabled() && tabStop ? editor() : nullptr; }

  // ---- the editor's state, whichever editor shows it
  QString text() const { return line_ ? line_->text() : plain_->toPlainText(); }
  void setText(QString s) {
    // MaxLength is applied before anything else: with a limit of 5, "hello world" becomes "hello".
    if (maxLength > 0 && s.size() > maxLength) s.truncate(maxLength);
    if (line_) {
      // A single-line editor keeps only the text before the first break: ab\rcd becomes ab.
      s = s.section(QLatin1Char('\r'), 0, 0).section(QLatin1Char('\n'), 0, 0);
      // Setting only on a difference keeps a repeated Text from reaching the editor's change
      // signal and raising TextChanged.
      if (line_->text() != s) line_->setText(s);
    } else {
      s = toEditor(s);
      if (plain_->toPlainText() != s) plain_->setPlainText(s);
    }
  }
  QString placeholder() const { return line_ ? line_->placeholderText() : plain_->placeholderText(); }
  void setPlaceholder(QString const& s) {
    if (line_) line_->setPlaceholderText(s);
    else plain_->setPlaceholderText(s);
    // The placeholder sets the measured width, so a new placeholder needs a new measure.
    invalidateMeasure();
  }
  bool readOnly() const { return line_ ? line_->isReadOnly() : plain_->isReadOnly(); }
  void setReadOnly(bool v) {
    if (line_) line_->setReadOnly(v);
    else plain_->setReadOnly(v);
  }
  void setAlignment(TextAlignment a) {
    alignment_ = a;
    Qt::Alignment q = a == TextAlignment::Center ? Qt::AlignHCenter : a == TextAlignment::Right ? Qt::AlignRight : Qt::AlignLeft;
    if (line_) {
      // The line editor is also centred vertically, while the plain editor takes the horizontal
      // alignment through its document's default text option.
      line_->setAlignment(q | Qt::AlignVCenter);
    } else {
      QTextOption o = plain_->document()->defaultTextOption();
      o.setAlignment(q);
      plain_->document()->setDefaultTextOption(o);
    }
  }
  TextAlignment alignment() const noexcept { return alignment_; }
  std::pair<int, int> selection() const {
    if (line_) {
      // Gives the start and length of the selection, or the cursor position and length 0 when
      // nothing is selected.
      if (line_->hasSelectedText()) return {line_->selectionStart(), static_cast<int>(line_->selectedText().size())};
      return {line_->cursorPosition(), 0};
    }
    QTextCursor c = plain_->textCursor();
    return {c.selectionStart(), c.selectionEnd() - c.selectionStart()};
  }
  void select(int start, int length) {
    int n = static_cast<int>(text().size());
    // Both values are clamped to the text: on 5 characters, select(3, 10) selects 2 characters,
    // and select(9, 1) puts the cursor at 5.
    start = std::clamp(start, 0, n);
    length = std::clamp(length, 0, n - start);
    if (line_) {
      if (length) line_->setSelection(start, length);
      else {
        line_->deselect();
        line_->setCursorPosition(start);
      }
    } else {
      QTextCursor c = plain_->textCursor();
      c.setPosition(start);
      c.setPosition(start + length, QTextCursor::KeepAnchor);
      plain_->setTextCursor(c);
    }
  }
  void selectAll() {
    if (line_) line_->selectAll();
    else plain_->selectAll();
  }
  void setMaxLength(int v) {
    maxLength = std::max(0, v);
    // Zero means no limit, and the line editor then gets Qt's default of 32767. The plain editor
    // instead trims any excess now.
    if (line_) line_->setMaxLength(maxLength > 0 ? maxLength : 32767);
    else enforceMaxLength();
  }

  // One line in a QLineEdit; several in a QPlainTextEdit. Changing the kind keeps the
  // text, placeholder, selection and modes.
  void makeEditor() {
    bool wantPlain = multiLine();
    // The editor is already the right kind, so only the wrapping mode may have changed.
    if (editor() && (plain_ != nullptr) == wantPlain) {
      applyWrapping();
      return;
    }
    // The old editor's state is read before the pointers are cleared, because editor() and these
    // getters follow line_ and plain_.
    QString keepText = editor() ? text() : QString();
    QString keepPlaceholder = editor() ? placeholder() : QString();
    bool keepReadOnly = editor() ? readOnly() : false;
    auto keepSelection = editor() ? selection() : std::pair<int, int>{0, 0};
    bool hadFocus = editor() && editor()->hasFocus();
    QWidget* old = editor();
    line_ = nullptr;
    plain_ = nullptr;
    if (wantPlain) {
      plain_ = new QPlainTextEdit(widget_);
      plain_->setFrameShape(QFrame::NoFrame);
      // Tab moves focus, as in a single-line box, instead of typing a tab.
      plain_->setTabChangesFocus(true);
      plain_->document()->setDocumentMargin(0);
      plain_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; padding: 0; margin: 0; }"));
      plain_->viewport()->setAutoFillBackground(false);
      plain_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      // The connection is tied to filter_, a member, so it ends when the box does.
      QObject::connect(plain_, &QPlainTextEdit::textChanged, &filter_, [this] {
        if (enforcing_) return;
        // Trimming edits the document again, but that nested signal returns early on enforcing_,
        // so one edit raises one TextChanged.
        enforceMaxLength();
        invalidateMeasure();
        raiseTextChanged();
      });
    } else {
      line_ = new QLineEdit(widget_);
      line_->setFrame(false);
      line_->setAttribute(Qt::WA_MacShowFocusRect, false);
      line_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; margin: 0; }"));
      // The line editor limits length itself through setMaxLength, so this handler only raises the
      // event.
      QObject::connect(line_, &QLineEdit::textChanged, &filter_, [this](QString const&) { raiseTextChanged(); });
    }
    QWidget* e = editor();
    e->installEventFilter(&filter_);
    QPalette pal = e->palette();
    // The editor's colours, including the selection and disabled text, are set here rather than
    // taken from the desktop palette.
    pal.setColor(QPalette::Text, QColor(0xFF, 0xFF, 0xFF));
    pal.setColor(QPalette::PlaceholderText, QColor(0xFF, 0xFF, 0xFF, 0x8A));
    pal.setColor(QPalette::Highlight, QColor(0x76, 0x52, 0xFF));
    pal.setColor(QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
    pal.setColor(QPalette::Disabled, QPalette::Text, QColor(0xFF, 0xFF, 0xFF, 0x5D));
    e->setPalette(pal);
    e->setFont(uiFont(fontSize, fontWeight, fontFamily));
    // Focus given to the box's widget goes on to the editor.
    widget_->setFocusProxy(e);
    applyWrapping();
    // Only a replaced editor has state to carry over; a first editor starts empty.
    if (old) {
      // The text is the same text, so no TextChanged for the change of editor.
      ++enforcing_;
      QSignalBlocker block(e);
      // The kept text is in editor form, so fromEditor turns it back to \r breaks for setText.
      // When the new editor is a QLineEdit, setText cuts it to its first line.
      setText(fromEditor(keepText));
      setPlaceholder(keepPlaceholder);
      setReadOnly(keepReadOnly);
      setMaxLength(maxLength);
      setAlignment(alignment_);
      // The selection is restored after the text and clamped to it, so a selection in dropped
      // lines shrinks to the end.
      select(keepSelection.first, keepSelection.second);
      --enforcing_;
      old->removeEventFilter(&filter_);
      old->hide();
      // The old editor is deleted later rather than at once, so an event being delivered to it now
      // does not reach a deleted object.
      old->deleteLater();
      e->show();
      // Focus moves to the new editor only if the old one had it.
      if (hadFocus) e->setFocus(Qt::OtherFocusReason);
    }
    invalidateMeasure();
  }

  void applyWrapping() {
    if (!plain_) return;
    // Any mode other than NoWrap wraps at the editor's width. WrapWholeWords breaks only between
    // words, while the other modes may also break inside a long word.
    plain_->setLineWrapMode(wrapping == TextWrapping::NoWrap ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    plain_->setWordWrapMode(wrapping == TextWrapping::WrapWholeWords ? QTextOption::WordWrap
                                                                     : QTextOption::WrapAtWordBoundaryOrAnywhere);
    invalidateMeasure();
  }

  void enforceMaxLength() {
    if (!plain_ || maxLength <= 0) return;
    QTextDocument* d = plain_->document();
    // characterCount includes the closing paragraph separator.
    if (d->characterCount() - 1 <= maxLength) return;
    ++enforcing_;
    QTextCursor c(d);
    // Everything from maxLength on is removed: with a limit of 4, "abcdef" becomes "abcd".
    // enforcing_ keeps the resulting signal from raising a second event.
    c.setPosition(maxLength);
    c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    --enforcing_;
  }

  void setHeader(IInspectable const& v) {
    header = v;
    // Any previous header element is taken out of the children first, so headers do not pile up.
    if (header_) {
      int i = indexOfChild(header_);
      if (i >= 0) removeChildAt(static_cast<size_t>(i));
      header_ = nullptr;
    }
    if (v) {
      // An element value is shown as it is. Any other value becomes a TextBlockImpl showing its
      // string, or no text if it holds none.
      std::shared_ptr<UIElementImpl> e = std::dynamic_pointer_cast<UIElementImpl>(v.get_shared());
      if (!e) {
        auto t = std::make_shared<TextBlockImpl>();
        t->setText(unbox_value_or<hstring>(v, hstring()));
        e = t;
      }
      header_ = e.get();
      // The header is appended after the box's other children.
      insertChild(children().size(), e);
    }
    invalidateMeasure();
    update();
  }

  void applyFont() {
    editor()->setFont(uiFont(fontSize, fontWeight, fontFamily));
    invalidateMeasure();
  }
  void textPropertiesChanged() override { applyFont(); }

  void raiseTextChanged() {
    // WinUI raises TextChanged asynchronously, after the change is complete.
    std::weak_ptr<Object> weak = weak_from_this();
    // Only a weak reference is posted, so a box destroyed before the queue runs raises nothing.
    postToUi([weak] {
      if (auto self = std::static_pointer_cast<TextBoxImpl>(weak.lock()))
        self->textChanged(self->handle(), TextChangedEventArgs(self->handle()));
    });
  }

  double headerHeight() const noexcept { return header_ ? header_->desiredSize().Height + kHeaderGap : 0; }

  Size measureOverride(Size available) override {
    double headerW = 0;
    if (header_) {
      // The header is measured with everything offered, and its width becomes a lower bound for
      // the box.
      header_->measure(available);
      headerW = header_->desiredSize().Width;
    }
    QFontMetricsF fm(editor()->font());
    Size c = chrome();
    double lineH = std::ceil(fm.height());
    // The box's width is made for its placeholder, never for its text: a box
    // that followed what is typed or pasted grew with every character, over
    // its neighbours or, where it was offered all the width it liked (a
    // dialog, an Auto column), taking its dialog with it. Its text scrolls
    // inside it, or wraps in a multi-line box.
    double natural = 0;
    // The width comes from the widest line: for the placeholder "Name\nStreet address", the second
    // line decides.
    for (QString const& line : toEditor(sizedFor ? *sizedFor : placeholder()).split(QLatin1Char('\n')))
      natural = std::max(natural, std::ceil(fm.horizontalAdvance(line)));
    // The header width is a floor and a finite offer is a ceiling. For example, a header of 200
    // with text plus chrome of 150 gives 200, which is capped to 180 if only 180 is offered.
    double boxW = std::max(headerW, natural + c.Width + 4);
    if (std::isfinite(available.Width)) boxW = std::min(boxW, available.Width);
    double h = lineH;
    if (plain_) {
      // The lines wrap at the width the box is drawn at: all it is offered
      // when it stretches or has a width of its own, else its own width.
      bool offered = (hAlign == HorizontalAlignment::Stretch || !std::isnan(width)) && std::isfinite(available.Width);
      // Using max(minWidth, maxWidth) keeps clamp's range valid when maxWidth is below minWidth.
      double drawn = offered ? available.Width : std::clamp(boxW, minWidth, std::max(minWidth, maxWidth));
      TextStyle st;
      st.font = editor()->font();
      st.wrapping = wrapping;
      // Without wrapping, the width is unbounded, so the height counts only the line breaks.
      double maxW = wrapping == TextWrapping::NoWrap ? kInfinity : std::max(0.0, drawn - c.Width - 4);
      // An empty last line (text ending in a break) still takes a line.
      QString measured = toEditor(text().isEmpty() ? placeholder() : text());
      if (measured.endsWith(QLatin1Char('\n'))) measured += QLatin1Char(' ');
      // The height is never less than one line.
      h = std::max(lineH, std::ceil(measureText(measured, st, maxW).Height));
    }
    return {boxW, headerHeight() + h + c.Height};
  }

  Size arrangeOverride(Size finalSize) override {
    double top = 0;
    if (header_) {
      // The header takes the full width at the top, and the box gets the rest of the height, never
      // negative.
      header_->arrange({0, 0, finalSize.Width, header_->desiredSize().Height});
      top = headerHeight();
    }
    Size box{finalSize.Width, std::max(0.0, finalSize.Height - top)};
    Rect inner = innerRect(box);
    // innerRect is found for the box at the origin and then moved below the header.
    inner.Y += top;
    QFontMetricsF fm(editor()->font());
    double h = inner.Height, y = inner.Y;
    if (line_) {
      h = std::min(inner.Height, std::ceil(fm.height()) + 4);
      // A single-line editor is one line tall and centred: an inner height of 40 and a line height
      // of 19 give an editor 23 high, placed 8.5 down.
      y = inner.Y + (inner.Height - h) / 2;
    }
    // Qt geometry is in whole pixels, so each edge is rounded.
    editor()->setGeometry(static_cast<int>(std::lround(inner.X)), static_cast<int>(std::lround(y)),
                          static_cast<int>(std::lround(inner.Width)), static_cast<int>(std::lround(h)));
    return finalSize;
  }

  void paint(QPainter& p) override {
    bool isFocused = editor()->hasFocus();
    // An explicit background wins; otherwise the focused, hovered and resting fills are chosen in
    // that order.
    QColor fill = paintColor(background).value_or(isFocused ? QColor(0x1E, 0x1E, 0x1E, 0xB3)
                                                  : hovered ? palette::controlFillHover()
                                                            : palette::controlFill());
    QColor stroke = paintColor(borderBrush).value_or(palette::controlStroke());
    // A disabled box halves the fill's alpha, and the border colour is left as it is.
    if (!effectiveEnabled()) fill.setAlphaF(fill.alphaF() * 0.5);
    Size s = renderSize();
    double top = headerHeight();
    QRectF box(0, top, s.Width, std::max(0.0, s.Height - top));
    paintBox(p, box, cornerRadius, borderThickness, fill, stroke);
    // The bottom line, thicker and in the accent colour while focused.
    p.setPen(Qt::NoPen);
    p.setBrush(isFocused ? palette::accent() : palette::strongStroke());
    double lineH = isFocused ? 2 : 1;
    p.save();
    // Clipping to the rounded outline makes the bottom line follow the corners.
    p.setClipPath(roundedPath(box, cornerRadius));
    p.drawRect(QRectF(0, box.bottom() - lineH, s.Width, lineH));
    p.restore();
  }

  void focusChanged(bool in, bool byKeyboard) override {
    ControlImpl::focusChanged(in, byKeyboard);
    update();
  }

  void mousePress(QMouseEvent* e) override {
    // A press on the box around the editor focuses the editor when the box is enabled, and the
    // event is accepted in either case.
    if (effectiveEnabled()) editor()->setFocus(Qt::MouseFocusReason);
    e->accept();
  }

  // Returns true when a KeyDown handler took the key, or the key is a line break
  // the box does not accept.
  bool routeFromEditor(QKeyEvent* e, bool down) {
    if (routeKey(e, down)) return true;
    bool isReturn = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    // Return in a plain editor that does not accept it is swallowed, so a box that only wraps gets
    // no typed line breaks.
    return plain_ && isReturn && !acceptsReturn;
  }

 private:
  KeyFilter filter_;
  QLineEdit* line_ = nullptr;
  QPlainTextEdit* plain_ = nullptr;
  UIElementImpl* header_ = nullptr;
  TextAlignment alignment_ = TextAlignment::Left;
  int enforcing_ = 0;
};

bool KeyFilter::eventFilter(QObject*, QEvent* e) {
  // Focus events always go on to the editor, because this branch returns false. Only Tab and
  // Shift+Tab into the editor count as keyboard focus.
  if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut) {
    // The editor holds the box's focus: the box reports it as its own.
    bool in = e->type() == QEvent::FocusIn;
    auto reason = static_cast<QFocusEvent*>(e)->reason();
    bool keyboard = in && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason);
    // Holding a shared reference keeps the box alive if a handler drops the last other reference.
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
    handled = owner_->routeFromEditor(static_cast<QKeyEvent*>(e), e->type() == QEvent::KeyPress);
  } catch (...) {
    reportUnhandled(std::current_exception());
  }
  --dispatchDepth();
  // Returning true stops the editor from seeing the key.
  return handled;
}

// An empty optional returns the width to the placeholder, and setting the same value again causes
// no new measure.
void sizeTextBoxFor(TextBox const& box, std::optional<hstring> text) {
  auto* b = impl_of<TextBoxImpl>(box);
  std::optional<QString> wanted;
  if (text) wanted = QString::fromUtf16(text->data(), static_cast<qsizetype>(text->size()));
  if (b->sizedFor == wanted) return;
  b->sizedFor = std::move(wanted);
  b->invalidateMeasure();
}

}  // namespace detail

using detail::TextBoxImpl;

UI_DEFINE_IS_TYPE(TextBox, TextBoxImpl)

namespace {
TextBoxImpl* T(IInspectable const& h) { return detail::impl_of<TextBoxImpl>(h); }
QString qs(hstring_view v) { return QString::fromUtf16(v.data(), static_cast<qsizetype>(v.size())); }
}  // namespace

TextBox::TextBox() : TextBox(detail::take, std::make_shared<TextBoxImpl>()) {}
// Line breaks come back as \r, whichever editor holds the text.
hstring TextBox::Text() const { return detail::fromEditor(T(*this)->text()).toStdU16String(); }
void TextBox::Text(hstring_view v) const { T(*this)->setText(qs(v)); }
hstring TextBox::PlaceholderText() const { return T(*this)->placeholder().toStdU16String(); }
void TextBox::PlaceholderText(hstring_view v) const { T(*this)->setPlaceholder(qs(v)); }
IInspectable TextBox::Header() const { return T(*this)->header; }
void TextBox::Header(IInspectable const& v) const { T(*this)->setHeader(v); }
int32_t TextBox::MaxLength() const { return T(*this)->maxLength; }
void TextBox::MaxLength(int32_t v) const { T(*this)->setMaxLength(v); }
bool TextBox::IsReadOnly() const { return T(*this)->readOnly(); }
void TextBox::IsReadOnly(bool v) const { T(*this)->setReadOnly(v); }
bool TextBox::AcceptsReturn() const { return T(*this)->acceptsReturn; }
void TextBox::AcceptsReturn(bool v) const {
  T(*this)->acceptsReturn = v;
  // Changing AcceptsReturn or TextWrapping can switch the kind of editor while keeping its state.
  T(*this)->makeEditor();
}
ui::TextWrapping TextBox::TextWrapping() const { return T(*this)->wrapping; }
void TextBox::TextWrapping(ui::TextWrapping v) const {
  T(*this)->wrapping = v;
  T(*this)->makeEditor();
}
ui::TextAlignment TextBox::TextAlignment() const { return T(*this)->alignment(); }
void TextBox::TextAlignment(ui::TextAlignment v) const { T(*this)->setAlignment(v); }
int32_t TextBox::SelectionStart() const { return T(*this)->selection().first; }
void TextBox::SelectionStart(int32_t v) const {
  if (v < 0) throw hresult_invalid_argument();
  // Setting the start collapses any selection to a cursor at that position.
  T(*this)->select(v, 0);
}
int32_t TextBox::SelectionLength() const { return T(*this)->selection().second; }
void TextBox::SelectionLength(int32_t v) const {
  if (v < 0) throw hresult_invalid_argument();
  // Keeps the current start and changes only the length.
  T(*this)->select(T(*this)->selection().first, v);
}
void TextBox::Select(int32_t start, int32_t length) const {
  if (start < 0 || length < 0) throw hresult_invalid_argument();
  T(*this)->select(start, length);
}
void TextBox::SelectAll() const { T(*this)->selectAll(); }
// Handlers run from the UI queue after the edit, not inside the editor's signal.
event_token TextBox::TextChanged(TextChangedEventHandler const& h) const { return T(*this)->textChanged.add(h); }
void TextBox::TextChanged(event_token const& t) const noexcept { T(*this)->textChanged.remove(t); }

}  // namespace ui
