/*
 * Implements ContentDialog as a modal popup layer in the window reached through its XamlRoot,
 * holding a title, a scrolling content area and a row of up to three buttons. show opens the layer
 * and returns an async operation. Each ending path completes that operation with the result
 * through hideWith or finish: a button click, the layer's dismiss, Enter on the default button,
 * Hide, or the window closing under the dialog. A process-wide pointer allows one open dialog at a
 * time, and AnyOpenChanged subscribers hear when it goes from none to one or back.
 */
#include "ui/content_dialog.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>

#include "ui/button.h"
#include "ui/detail/control_impl.h"
#include "ui/detail/window_impl.h"
#include "ui/grid.h"
#include "ui/scroll_viewer.h"
#include "ui/text_block.h"

namespace ui {

namespace detail {

class ContentDialogImpl;

namespace {

// Layout constants. kPad is the inner padding on every side and around the button row, and kMargin
// is the least gap kept to the window edges. Measured width and height are clamped between the Min
// and Max values.
constexpr double kPad = 24, kTitleGap = 12, kMinW = 320, kMaxW = 548, kMinH = 184, kMaxH = 756, kMargin = 24;

// The one dialog the UI thread has open.
class ContentDialogImpl*& openDialog() {
  static ContentDialogImpl* open = nullptr;
  return open;
}

// Told when a dialog opens and when the last one has closed.
Event<bool>& anyOpenChanged() {
  static Event<bool> e;
  return e;
}

// Notifies only when the state moves between none and some, and posts the notification to the UI
// loop instead of raising it inline. Replacing one dialog with another raises nothing.
void setOpenDialog(ContentDialogImpl* d) {
  bool was = openDialog() != nullptr;
  openDialog() = d;
  bool now = d != nullptr;
  if (was != now) postToUi([now] { anyOpenChanged()(now); });
}

}  // namespace

class ContentDialogImpl : public ContentControlImpl {
 public:
  // All three buttons start collapsed; refreshButtons shows those with text each time the dialog
  // is shown.
  ContentDialogImpl() {
    buttons_.ColumnSpacing(8);
    scroller_.VerticalScrollBarVisibility(ScrollBarVisibility::Auto);
    for (Button const* b : {&primary_, &secondary_, &close_}) {
      b->HorizontalAlignment(HorizontalAlignment::Stretch);
      b->Visibility(Visibility::Collapsed);
    }
    buttons_.Children().Append(primary_);
    buttons_.Children().Append(secondary_);
    buttons_.Children().Append(close_);
  }
  ~ContentDialogImpl() override {
    // Clears the shared pointer when it still names this dialog, so IsAnyOpen never reports one
    // that no longer exists.
    if (openDialog() == this) setOpenDialog(nullptr);
  }
  std::string_view typeName() const noexcept override { return "ContentDialog"; }

  // This step uses weak_from_this, which needs the shared owner, so it runs after make_shared. The
  // scroller becomes child 0 and the buttons child 1, and a title is later inserted in front of
  // them. Clicks pass 0, 1 and 2 for primary, secondary and close, the codes buttonClicked maps.
  void init() {
    insertChild(0, std::static_pointer_cast<UIElementImpl>(scroller_.get_shared()));
    insertChild(1, std::static_pointer_cast<UIElementImpl>(buttons_.get_shared()));
    std::weak_ptr<Object> weak = weak_from_this();
    auto wire = [weak](Button const& b, int which) {
      b.Click([weak, which](auto&&, auto&&) {
        if (auto self = std::static_pointer_cast<ContentDialogImpl>(weak.lock())) self->buttonClicked(which);
      });
    };
    wire(primary_, 0);
    wire(secondary_, 1);
    wire(close_, 2);
  }

  IInspectable title{nullptr};
  hstring primaryText, secondaryText, closeText;
  ContentDialogButton defaultButton = ContentDialogButton::None;
  XamlRoot xamlRoot{nullptr};

  Event<IInspectable const&, ContentDialogButtonClickEventArgs const&> primaryClick, secondaryClick, closeClick;
  Event<IInspectable const&, IInspectable const&> opened;
  Event<IInspectable const&, ContentDialogClosingEventArgs const&> closing;
  Event<IInspectable const&, ContentDialogClosedEventArgs const&> closed;

  Button primary_, secondary_, close_;

  // Removes any previous title child first. A UIElement title is inserted as it is. Any other
  // value is unboxed as a string, empty when it is not one, into a 20-point semibold wrapping
  // TextBlock. titleSlot_ points at whichever element is the title child.
  void setTitle(IInspectable const& v) {
    title = v;
    if (titleSlot_) {
      int i = indexOfChild(titleSlot_);
      if (i >= 0) removeChildAt(static_cast<size_t>(i));
      titleSlot_ = nullptr;
    }
    if (!v) return;
    auto e = std::dynamic_pointer_cast<UIElementImpl>(v.get_shared());
    if (!e) {
      TextBlock t;
      t.Text(unbox_value_or<hstring>(v, hstring()));
      t.FontSize(20);
      t.FontWeight(FontWeights::SemiBold());
      t.TextWrapping(TextWrapping::Wrap);
      e = std::static_pointer_cast<UIElementImpl>(t.get_shared());
    }
    titleSlot_ = e.get();
    insertChild(0, e);
  }

  // Null empties the scroller. A UIElement is placed in it directly. Other values are shown as
  // wrapping text of the unboxed string.
  void setContent(IInspectable const& v) override {
    content = v;
    if (!v) {
      scroller_.Content(nullptr);
      return;
    }
    if (v.try_as<UIElement>()) {
      scroller_.Content(v);
      return;
    }
    TextBlock t;
    t.Text(unbox_value_or<hstring>(v, hstring()));
    t.TextWrapping(TextWrapping::Wrap);
    scroller_.Content(t);
  }

  // The row always has at least two columns. One visible button goes in column 1 and fills the
  // right half, while two or three fill one column each. With only a close text there are 2
  // columns and close sits in column 1. The default button gets the accent brushes, and the others
  // have theirs reset to null, so an accent from an earlier default does not linger.
  void refreshButtons() {
    primary_.Content(box_value(primaryText));
    secondary_.Content(box_value(secondaryText));
    close_.Content(box_value(closeText));
    std::vector<Button> shown;
    for (auto const& [b, text] : {std::pair{primary_, primaryText}, {secondary_, secondaryText}, {close_, closeText}}) {
      b.Visibility(text.empty() ? Visibility::Collapsed : Visibility::Visible);
      if (!text.empty()) shown.push_back(b);
    }
    auto cols = buttons_.ColumnDefinitions();
    cols.Clear();
    // One button takes the right half, as in WinUI; more share the row.
    size_t n = std::max<size_t>(shown.size(), 2);
    for (size_t i = 0; i < n; ++i) cols.Append(ColumnDefinition());
    size_t first = shown.size() == 1 ? 1 : 0;
    for (size_t i = 0; i < shown.size(); ++i) Grid::SetColumn(shown[i], static_cast<int32_t>(first + i));
    auto accent = [this](Button const& b, ContentDialogButton kind) {
      if (defaultButton == kind) {
        b.Background(SolidColorBrush(Color{0xFF, 0x76, 0x52, 0xFF}));
        b.Foreground(SolidColorBrush(Colors::White()));
      } else {
        b.Background(nullptr);
        b.Foreground(nullptr);
      }
    };
    accent(primary_, ContentDialogButton::Primary);
    accent(secondary_, ContentDialogButton::Secondary);
    accent(close_, ContentDialogButton::Close);
  }

  IAsyncOperation<ContentDialogResult> show() {
    // Each precondition throws before any state changes: no other dialog may be open, the XamlRoot
    // must lead to a window, and the dialog must not already have a parent.
    if (openDialog())
      throw hresult_error(hresults::E_ASYNC_OPERATION_NOT_STARTED_, u"Only a single ContentDialog can be open at any time.");
    WindowImpl* win = nullptr;
    if (xamlRoot) win = impl_of<XamlRootImpl>(xamlRoot)->window;
    if (!win)
      throw hresult_invalid_argument(
          u"This element does not have a XamlRoot. Either set the XamlRoot property or add the element to a tree.");
    if (parent()) throw hresult_error(hresults::E_ELEMENT_HAS_PARENT_, u"Element is already the child of another element.");
    refreshButtons();
    // The new state stays in state_ until finish takes it, which makes completion happen once.
    state_ = std::make_shared<AsyncState<ContentDialogResult>>();
    auto result = IAsyncOperation<ContentDialogResult>(state_);
    setOpenDialog(this);
    window_ = win;
    layer_ = win->openPopup(PopupKind::Modal, self());
    PopupLayer* layer = layer_;
    std::weak_ptr<Object> weak = weak_from_this();
    // Centres the dialog in the available space, rounded to whole units: 1000 wide with a 401-wide
    // dialog gives round(299.5) = 300.
    layer_->root->placement = [](Size d, Size avail) {
      return Rect{std::round((avail.Width - d.Width) / 2), std::round((avail.Height - d.Height) / 2), d.Width, d.Height};
    };
    // Dismissal acts as a close click, so CloseButtonClick handlers run and may cancel it; the
    // result is None.
    layer_->dismiss = [weak] {
      if (auto self = std::static_pointer_cast<ContentDialogImpl>(weak.lock())) self->buttonClicked(2);
    };
    // Only Return and Enter are handled, and only when a default button is set; in every other
    // case it returns false and the key is not consumed.
    layer_->keys = [weak](QKeyEvent* e) {
      auto self = std::static_pointer_cast<ContentDialogImpl>(weak.lock());
      if (!self || (e->key() != Qt::Key_Return && e->key() != Qt::Key_Enter)) return false;
      switch (self->defaultButton) {
        case ContentDialogButton::Primary: self->buttonClicked(0); return true;
        case ContentDialogButton::Secondary: self->buttonClicked(1); return true;
        case ContentDialogButton::Close: self->buttonClicked(2); return true;
        default: return false;
      }
    };
    layer_->destroyed = [weak, layer] {
      // The window closed under the dialog: it ends with None.
      if (auto self = std::static_pointer_cast<ContentDialogImpl>(weak.lock()); self && self->layer_ == layer) {
        self->layer_ = nullptr;
        self->finish(ContentDialogResult::None);
      }
    };
    // Lays out the tree before focus is placed.
    layer_->root->runPass();
    focusDefault();
    // Opened is posted, and skipped when the dialog has already closed by the time it runs.
    postToUi([weak] {
      if (auto self = std::static_pointer_cast<ContentDialogImpl>(weak.lock()); self && self->layer_)
        self->opened(self->handle(), IInspectable(nullptr));
    });
    return result;
  }

  // The element shown as content, when it is one.
  UIElementImpl* contentElement() const {
    // Content that is not an element, such as a boxed string, gives null here.
    return content ? std::dynamic_pointer_cast<UIElementImpl>(content.get_shared()).get() : nullptr;
  }

  // Content that starts with a text box gets the keyboard there, as WinUI
  // gives it to the content's first focusable element: what is typed at once
  // lands in the box instead of on a button. Other content (check boxes, a
  // list) leaves it on the buttons, where Enter and Space answer the dialog.
  QWidget* firstTextBox() const {
    UIElementImpl* c = contentElement();
    // Collapsed or disabled content offers no text box. Deferred widgets are realized first so
    // focusTarget has a widget to return, and read-only editors do not count.
    if (!c || c->isCollapsed() || !c->effectiveEnabled()) return nullptr;
    c->realizeDeferredWidgets();
    QWidget* first = c->focusTarget();
    if (auto* line = qobject_cast<QLineEdit*>(first)) return line->isReadOnly() ? nullptr : first;
    if (auto* plain = qobject_cast<QPlainTextEdit*>(first)) return plain->isReadOnly() ? nullptr : first;
    return nullptr;
  }

  void focusDefault() {
    if (QWidget* box = firstTextBox()) {
      box->setFocus(Qt::OtherFocusReason);
      return;
    }
    // The default button, else the first one that can take it: with the
    // keyboard on the overlay, a dialog without a default ("Tamam" alone)
    // heard Escape but not Enter.
    Button byDefault = defaultButton == ContentDialogButton::Primary     ? primary_
                       : defaultButton == ContentDialogButton::Secondary ? secondary_
                       : defaultButton == ContentDialogButton::Close     ? close_
                                                                         : Button(nullptr);
    // Falls back through the default button, then the buttons in order until one accepts focus,
    // then the overlay. Keys then still reach the layer's keys handler.
    if (byDefault && byDefault.Focus(FocusState::Programmatic)) return;
    for (Button const& b : {primary_, secondary_, close_})
      if (b.Focus(FocusState::Programmatic)) return;
    layer_->overlay->setFocus(Qt::OtherFocusReason);
  }

  void buttonClicked(int which) {
    // Ignored once the dialog is closed. A handler that sets Cancel keeps the dialog open; the
    // close button maps to the result None.
    if (!layer_) return;
    auto keep = self();
    ContentDialogButtonClickEventArgs args;
    auto h = handle();
    if (which == 0) primaryClick(h, args);
    else if (which == 1) secondaryClick(h, args);
    else closeClick(h, args);
    if (args.Cancel()) return;
    hideWith(which == 0 ? ContentDialogResult::Primary : which == 1 ? ContentDialogResult::Secondary : ContentDialogResult::None);
  }

  void hideWith(ContentDialogResult r) {
    if (!layer_) return;
    auto keep = self();
    ContentDialogClosingEventArgs args(r);
    closing(handle(), args);
    // A Closing handler may cancel or may already have closed the dialog, so layer_ is checked
    // again. It is cleared before closePopup so the layer's destroyed callback does not finish a
    // second time.
    if (args.Cancel() || !layer_) return;
    PopupLayer* layer = layer_;
    layer_ = nullptr;
    window_->closePopup(layer);
    finish(r);
  }

  // Completes the operation from the event loop, after the popup is gone.
  void finish(ContentDialogResult r) {
    // Releases the single-dialog slot at once, so a Closed handler can show another dialog. Moving
    // state_ out makes a second call return early. Closed and completion run from the event loop
    // when posting succeeds, else inline.
    if (openDialog() == this) setOpenDialog(nullptr);
    auto state = std::move(state_);
    if (!state) return;
    std::weak_ptr<Object> weak = weak_from_this();
    auto complete = [weak, state, r] {
      if (auto self = std::static_pointer_cast<ContentDialogImpl>(weak.lock()))
        self->closed(self->handle(), ContentDialogClosedEventArgs(r));
      state->complete(r);
    };
    if (!postToUi(complete)) complete();
  }

  Size measureOverride(Size available) override {
    // room is the width minus a margin on each side, and the usual cap is min(548, max(320,
    // room)). With 700 available, room is 652 and the cap 548. Content 560 wide without margins
    // needs 560 + 48 = 608, which exceeds 548, so the cap becomes min(608, 652) = 608. A NaN width
    // counts as 0 before minWidth applies.
    double const room = available.Width - 2 * kMargin;
    double maxW = std::min(kMaxW, std::max(kMinW, room));
    // Content that sets a width of its own beyond the dialog's usual most
    // (the support ticket's 560) gets it, as far as the window allows: cut
    // at the dialog's edge, a text box in it hid the end of every line.
    if (UIElementImpl const* c = contentElement(); c && !c->isCollapsed()) {
      double own = std::isnan(c->width) ? 0 : std::min(c->width, c->maxWidth);
      own = std::max(own, c->minWidth) + c->margin.Left + c->margin.Right + 2 * kPad;
      if (own > maxW) maxW = std::max(maxW, std::min(own, room));
    }
    // The height cap follows the same rule with the vertical margins.
    double maxH = std::min(kMaxH, std::max(kMinH, available.Height - 2 * kMargin));
    double innerW = maxW - 2 * kPad;
    // Height that the scroller cannot use: top and bottom padding, plus the title and its gap when
    // present.
    double fixed = 2 * kPad;
    double w = 0;
    if (titleSlot_) {
      titleSlot_->measure({innerW, kInfinity});
      fixed += titleSlot_->desiredSize().Height + kTitleGap;
      w = std::max(w, titleSlot_->desiredSize().Width);
    }
    auto* b = impl_of<UIElementImpl>(buttons_);
    b->measure({innerW, kInfinity});
    // The button row with padding above and below it.
    double buttonArea = b->desiredSize().Height + 2 * kPad;
    auto* s = impl_of<UIElementImpl>(scroller_);
    // The scroller gets whatever height remains, never below zero.
    s->measure({innerW, std::max(0.0, maxH - fixed - buttonArea)});
    w = std::max({w, s->desiredSize().Width, b->desiredSize().Width});
    double h = fixed + s->desiredSize().Height + buttonArea;
    // The text width plus padding is clamped to kMinW..maxW and the height to kMinH..maxH.
    return {std::clamp(w + 2 * kPad, kMinW, maxW), std::clamp(h, kMinH, maxH)};
  }

  // The title sits at the top and the buttons are pinned to the bottom. The scroller fills the
  // space between them, and buttonAreaTop_ is kept for paint.
  Size arrangeOverride(Size finalSize) override {
    double innerW = finalSize.Width - 2 * kPad;
    double y = kPad;
    if (titleSlot_) {
      double th = titleSlot_->desiredSize().Height;
      titleSlot_->arrange({kPad, y, innerW, th});
      y += th + kTitleGap;
    }
    auto* b = impl_of<UIElementImpl>(buttons_);
    double bh = b->desiredSize().Height;
    buttonAreaTop_ = finalSize.Height - bh - 2 * kPad;
    b->arrange({kPad, buttonAreaTop_ + kPad, innerW, bh});
    impl_of<UIElementImpl>(scroller_)->arrange({kPad, y, innerW, std::max(0.0, buttonAreaTop_ - kPad - y)});
    return finalSize;
  }

  // Draws the rounded, bordered body, then the button band in a darker fill with a 1-unit line at
  // its top. The band is clipped to the inner rounded shape so its lower corners follow the
  // border.
  void paint(QPainter& p) override {
    Size s = renderSize();
    QRectF all(0, 0, s.Width, s.Height);
    CornerRadius r{8, 8, 8, 8};
    paintBox(p, all, r, {1, 1, 1, 1}, QColor(0x2B, 0x2B, 0x2B), QColor(0xFF, 0xFF, 0xFF, 0x1A));
    p.save();
    p.setClipPath(roundedPath(all.adjusted(1, 1, -1, -1), {7, 7, 7, 7}));
    p.fillRect(QRectF(1, buttonAreaTop_, s.Width - 2, s.Height - buttonAreaTop_), QColor(0x20, 0x20, 0x20));
    p.fillRect(QRectF(1, buttonAreaTop_, s.Width - 2, 1), QColor(0xFF, 0xFF, 0xFF, 0x14));
    p.restore();
  }

 private:
  Grid buttons_;
  ScrollViewer scroller_;
  UIElementImpl* titleSlot_ = nullptr;
  std::shared_ptr<AsyncState<ContentDialogResult>> state_;
  // Null whenever the dialog is not showing; the layer callbacks and close paths test it as the
  // open flag.
  PopupLayer* layer_ = nullptr;
  WindowImpl* window_ = nullptr;
  double buttonAreaTop_ = 0;
};

}  // namespace detail

bool ContentDialog::IsAnyOpen() { return detail::openDialog() != nullptr; }
event_token ContentDialog::AnyOpenChanged(std::function<void(bool open)> const& h) { return detail::anyOpenChanged().add(h); }
void ContentDialog::AnyOpenChanged(event_token const& t) noexcept { detail::anyOpenChanged().remove(t); }

using detail::ContentDialogImpl;

UI_DEFINE_IS_TYPE(ContentDialog, ContentDialogImpl)

namespace {
ContentDialogImpl* D(IInspectable const& h) { return detail::impl_of<ContentDialogImpl>(h); }
// init needs the shared owner for weak_from_this, so it is called after make_shared rather than
// from the constructor.
std::shared_ptr<ContentDialogImpl> makeDialog() {
  auto d = std::make_shared<ContentDialogImpl>();
  d->init();
  return d;
}
}  // namespace

ContentDialog::ContentDialog() : ContentDialog(detail::take, makeDialog()) {}

IInspectable ContentDialog::Title() const { return D(*this)->title; }
void ContentDialog::Title(IInspectable const& v) const { D(*this)->setTitle(v); }
hstring ContentDialog::PrimaryButtonText() const { return D(*this)->primaryText; }
// The button texts take effect at the next ShowAsync, since refreshButtons runs only in show.
void ContentDialog::PrimaryButtonText(hstring_view v) const { D(*this)->primaryText = hstring(v); }
hstring ContentDialog::SecondaryButtonText() const { return D(*this)->secondaryText; }
void ContentDialog::SecondaryButtonText(hstring_view v) const { D(*this)->secondaryText = hstring(v); }
hstring ContentDialog::CloseButtonText() const { return D(*this)->closeText; }
void ContentDialog::CloseButtonText(hstring_view v) const { D(*this)->closeText = hstring(v); }
ContentDialogButton ContentDialog::DefaultButton() const { return D(*this)->defaultButton; }
// Like the texts, the default button's accent is applied at the next ShowAsync; Enter and initial
// focus read it live.
void ContentDialog::DefaultButton(ContentDialogButton v) const { D(*this)->defaultButton = v; }
bool ContentDialog::IsPrimaryButtonEnabled() const { return D(*this)->primary_.IsEnabled(); }
void ContentDialog::IsPrimaryButtonEnabled(bool v) const { D(*this)->primary_.IsEnabled(v); }
bool ContentDialog::IsSecondaryButtonEnabled() const { return D(*this)->secondary_.IsEnabled(); }
void ContentDialog::IsSecondaryButtonEnabled(bool v) const { D(*this)->secondary_.IsEnabled(v); }
ui::XamlRoot ContentDialog::XamlRoot() const { return D(*this)->xamlRoot; }
void ContentDialog::XamlRoot(ui::XamlRoot const& v) const { D(*this)->xamlRoot = v; }

IAsyncOperation<ContentDialogResult> ContentDialog::ShowAsync() const { return D(*this)->show(); }
// Runs Closing handlers, which may cancel, and ends with the result None.
void ContentDialog::Hide() const { D(*this)->hideWith(ContentDialogResult::None); }

event_token ContentDialog::PrimaryButtonClick(ContentDialogButtonClickHandler const& h) const {
  return D(*this)->primaryClick.add(h);
}
void ContentDialog::PrimaryButtonClick(event_token const& t) const noexcept { D(*this)->primaryClick.remove(t); }
event_token ContentDialog::SecondaryButtonClick(ContentDialogButtonClickHandler const& h) const {
  return D(*this)->secondaryClick.add(h);
}
void ContentDialog::SecondaryButtonClick(event_token const& t) const noexcept { D(*this)->secondaryClick.remove(t); }
event_token ContentDialog::CloseButtonClick(ContentDialogButtonClickHandler const& h) const {
  return D(*this)->closeClick.add(h);
}
void ContentDialog::CloseButtonClick(event_token const& t) const noexcept { D(*this)->closeClick.remove(t); }
event_token ContentDialog::Opened(std::function<void(IInspectable const&, IInspectable const&)> const& h) const {
  return D(*this)->opened.add(h);
}
void ContentDialog::Opened(event_token const& t) const noexcept { D(*this)->opened.remove(t); }
event_token ContentDialog::Closing(
    std::function<void(IInspectable const&, ContentDialogClosingEventArgs const&)> const& h) const {
  return D(*this)->closing.add(h);
}
void ContentDialog::Closing(event_token const& t) const noexcept { D(*this)->closing.remove(t); }
event_token ContentDialog::Closed(
    std::function<void(IInspectable const&, ContentDialogClosedEventArgs const&)> const& h) const {
  return D(*this)->closed.add(h);
}
void ContentDialog::Closed(event_token const& t) const noexcept { D(*this)->closed.remove(t); }

}  // namespace ui
