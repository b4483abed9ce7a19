/*
 * Implements top-level windows on Qt widgets. WindowImpl owns a top WindowWidget holding a content
 * host laid out by a LayoutRoot, plus a stack of PopupLayers, each an OverlayWidget over the whole
 * window with its own LayoutRoot. Widget events come back through the owner pointer: resizes
 * relayout everything, a close asks closeRequested, which raises Closed, and activation changes
 * are posted as Activated. Showing, closing and frame fitting are deferred by zero-delay timers
 * that hold only weak references, so a window gone or closed meanwhile is skipped. AppWindow and
 * title-bar handles keep a weak link and throw RO_E_CLOSED once the window is gone; XamlRoot keeps
 * a raw pointer that the window's destructor clears.
 */
#include "ui/window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QIcon>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>

#include "ui/detail/brush_impl.h"
#include "ui/detail/dispatcher_impl.h"
#include "ui/detail/window_impl.h"

namespace ui {

namespace detail {

// ---------------------------------------------------------------- widgets

WindowWidget::WindowWidget(WindowImpl* o) : owner(o) { setAttribute(Qt::WA_OpaquePaintEvent); }

// Each resize relayouts the content and every popup (once activated). A pending work-area fit is
// retried too, since the frame size may only now be known.
void WindowWidget::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (owner) owner->resized();
  if (owner && owner->fitPending) owner->fitFrame();
}

// A move can be the first event after the window manager adds its frame, so a pending fit is
// retried here as well.
void WindowWidget::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  if (owner && owner->fitPending) owner->fitFrame();
}

void WindowWidget::closeEvent(QCloseEvent* e) {
  // Accepted when the widget has lost its owner or no Closed handler set Handled; otherwise the
  // window stays open.
  if (!owner || owner->closeRequested()) e->accept();
  else e->ignore();
}

void WindowWidget::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // Only activation changes are forwarded, with the widget's active state at that moment.
  if (owner && e->type() == QEvent::ActivationChange) owner->activationChanged(isActiveWindow());
}

void WindowWidget::paintEvent(QPaintEvent*) {
  // With WA_OpaquePaintEvent set in the constructor Qt does not erase first, so this dark grey
  // fill is the whole background.
  QPainter p(this);
  p.fillRect(rect(), QColor(0x20, 0x20, 0x20));
  // The window's own background is under every first picture; the icon
  // comes once this one is flushed.
  if (owner && owner->iconWaiting) {
    // Cleared before scheduling, so the icon is applied once, after the first paint, not on every
    // repaint.
    owner->iconWaiting = false;
    std::weak_ptr<Object> weak = owner->weak_from_this();
    // The queued call runs after this paint has returned; a window destroyed or closed in between
    // is skipped.
    QTimer::singleShot(0, this, [weak] {
      auto self = std::static_pointer_cast<WindowImpl>(weak.lock());
      if (self && !self->closed) self->applyIcon();
    });
  }
}

OverlayWidget::OverlayWidget(PopupLayer* l, QWidget* parent) : QWidget(parent), layer(l) {
  setFocusPolicy(Qt::StrongFocus);
}

void OverlayWidget::paintEvent(QPaintEvent*) {
  // Only modal layers dim what lies under them with translucent black; light-dismiss overlays
  // paint nothing.
  if (!layer || layer->kind != PopupKind::Modal) return;
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 0x99));
}

void OverlayWidget::mousePressEvent(QMouseEvent* e) {
  // The press is accepted in every case, so it never reaches widgets below the overlay. In a
  // light-dismiss layer, a press inside the rectangle from the content's offset and render size is
  // left alone and one anywhere else dismisses; modal layers never dismiss on a click.
  e->accept();
  if (!layer || layer->kind != PopupKind::LightDismiss) return;
  auto const& content = layer->root->content();
  if (content) {
    Point o = content->offset();
    Size s = content->renderSize();
    QRectF r(o.X, o.Y, s.Width, s.Height);
    if (r.contains(e->position())) return;
  }
  // The callable is copied into a local, so it stays alive if dismissing closes the popup and
  // destroys this layer during the call.
  if (auto dismiss = layer->dismiss) dismiss();
}

void OverlayWidget::keyPressEvent(QKeyEvent* e) {
  // A layer already torn down ignores every key so it passes on. Escape dismisses any popup kind;
  // other keys go to the layer's keys callback, and only a true result consumes them.
  if (!layer) return e->ignore();
  if (e->key() == Qt::Key_Escape) {
    e->accept();
    if (auto dismiss = layer->dismiss) dismiss();
    return;
  }
  if (auto keys = layer->keys; keys && keys(e)) {
    e->accept();
    return;
  }
  e->ignore();
}

// ---------------------------------------------------------------- popups

PopupLayer::PopupLayer(WindowImpl* window, PopupKind k, std::shared_ptr<UIElementImpl> content) : kind(k) {
  // The overlay is a child of the top widget covering its whole client area, and raise() puts the
  // newest popup above the content and earlier popups.
  overlay = new OverlayWidget(this, window->top);
  overlay->setGeometry(0, 0, window->top->width(), window->top->height());
  root = std::make_unique<LayoutRoot>(overlay, window);
  root->setContent(std::move(content));
  overlay->show();
  overlay->raise();
  root->setActive(true);
  // The first layout pass runs now instead of waiting for the next window resize.
  root->runPass();
}

PopupLayer::~PopupLayer() {
  // The destroyed callback is moved out and run first, while the layout root still exists. The
  // overlay's back pointer is then cleared so events reaching it before deleteLater runs are
  // ignored; with no application object there is no event loop, so it is deleted at once.
  if (auto d = std::move(destroyed)) d();
  root.reset();
  overlay->layer = nullptr;
  overlay->hide();
  if (QCoreApplication::instance()) overlay->deleteLater();
  else delete overlay;
}

// ---------------------------------------------------------------- window

WindowImpl::WindowImpl() {
  // Widgets need a QApplication; without one construction fails with E_ILLEGAL_METHOD_CALL.
  if (!QApplication::instance())
    throw hresult_error(hresults::E_ILLEGAL_METHOD_CALL_, u"The application has not been started.");
  top = new WindowWidget(this);
  contentHost = new QWidget(top);
  contentHost->setGeometry(0, 0, top->width(), top->height());
  contentRoot = std::make_unique<LayoutRoot>(contentHost, this);
  xamlRoot = std::make_shared<XamlRootImpl>();
  // A raw back pointer that the destructor clears, so XamlRoot calls after the window is gone
  // throw RO_E_CLOSED.
  xamlRoot->window = this;
}

WindowImpl::~WindowImpl() {
  // The buffer is waited on first, then popups and the content root go while the widgets still
  // exist, then the back pointers are cleared. Inside an event dispatch the top widget may still
  // be in use up the stack, so it is hidden and deleted later.
  buffer.wait();
  popups.clear();
  contentRoot.reset();
  xamlRoot->window = nullptr;
  top->owner = nullptr;
  if (dispatchDepth() > 0 && QCoreApplication::instance()) {
    top->hide();
    top->deleteLater();
  } else {
    delete top;
  }
}

void WindowImpl::setContent(std::shared_ptr<UIElementImpl> content) { contentRoot->setContent(std::move(content)); }

double WindowImpl::scale() const { return top->devicePixelRatioF(); }

Size WindowImpl::clientSize() const { return {double(top->width()), double(top->height())}; }

// Sizes the content host and every overlay to the top widget's client size and runs a pass on each
// root: content first, then popups in opening order.
void WindowImpl::layoutAll() {
  contentHost->setGeometry(0, 0, top->width(), top->height());
  contentRoot->runPass();
  for (auto& p : popups) {
    p->overlay->setGeometry(0, 0, top->width(), top->height());
    p->root->runPass();
  }
}

void WindowImpl::activate() {
  // The pages are taken while the queued show lays the window out.
  if (!everActivated) buffer.prepare(top);
  std::weak_ptr<Object> weak = weak_from_this();
  // Showing a window from inside a Qt handler is unreliable; the event loop does it.
  QTimer::singleShot(0, top, [weak] {
    auto self = std::static_pointer_cast<WindowImpl>(weak.lock());
    // A window released or closed before the loop gets here is never shown.
    if (!self || self->closed) return;
    // Set before layoutAll and show, so the resize events the show produces relayout through
    // resized().
    self->everActivated = true;
    self->contentRoot->setActive(true);
    self->layoutAll();
    // Nothing paints before the window is shown: the buffer is whole by then.
    self->buffer.wait();
    // The presenter stored by SetPresenter decides between a full-screen and a normal show.
    if (self->presenter == AppWindowPresenterKind::FullScreen) self->top->showFullScreen();
    else self->top->show();
    // Each widget shown with the window posts a repaint of itself for later.
    // Taken now, they are part of the window's first picture; left in the
    // queue, they come after it and paint the whole window a second time.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
    // The offscreen platform has no stacking of windows to change.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) self->top->raise();
    self->top->activateWindow();
  });
}

void WindowImpl::close() {
  std::weak_ptr<Object> weak = weak_from_this();
  // Closing goes through the widget's close(), the same closeEvent path as a user closing the
  // window, so Closed handlers can still cancel it.
  QTimer::singleShot(0, top, [weak] {
    auto self = std::static_pointer_cast<WindowImpl>(weak.lock());
    if (!self || self->closed) return;
    self->top->close();
  });
}

bool WindowImpl::closeRequested() {
  if (closed) return true;
  // A strong reference held across the handlers, so one that drops the last handle cannot destroy
  // the window mid-call.
  auto keep = shared_from_this();
  WindowEventArgs args;
  try {
    closedEvent(IInspectable(take, keep), args);
  } catch (...) {
    // A throwing handler is reported and does not stop the close; Handled keeps whatever was set
    // before the throw.
    reportUnhandled(std::current_exception());
  }
  if (args.Handled()) return false;
  // Set once; a later request returns true at the top without raising Closed again.
  closed = true;
  // Listeners are moved out before running, so one that registers or clears listeners does not
  // disturb this loop.
  auto listeners = std::move(onClosed);
  onClosed.clear();
  for (auto& l : listeners) l();
  popups.clear();
  contentRoot->setActive(false);
  return true;
}

void WindowImpl::resized() {
  // Resizes before the first activation are ignored; the queued show lays the window out itself.
  if (!everActivated) return;
  layoutAll();
}

void WindowImpl::fitFrame() {
  // The frame is known once it differs from the client area; a display
  // without a window manager never draws one and needs no second fit.
  QRect const frame = top->frameGeometry();
  QRect const client = top->geometry();
  if (frame == client || !top->screen()) return;
  // Cleared only once the frame is known, so resize and move events keep retrying until then.
  fitPending = false;
  QRect const area = top->screen()->availableGeometry();
  // The client shrinks by however much the frame overhangs the work area: a 1930 × 1110 frame
  // around a 1920 × 1080 client in a 1920 × 1040 area gives a 1910 × 1010 client.
  int const width = client.width() - std::max(0, frame.width() - area.width());
  int const height = client.height() - std::max(0, frame.height() - area.height());
  // The frame's corner is clamped so the frame, capped at the area's size, lies inside it: in that
  // example a frame at (-5, 0) moves to (0, 0). The max keeps the upper bound no lower than the
  // lower one, as std::clamp requires.
  int const x = std::clamp(frame.x(), area.x(), std::max(area.x(), area.right() + 1 - std::min(frame.width(), area.width())));
  int const y = std::clamp(frame.y(), area.y(), std::max(area.y(), area.bottom() + 1 - std::min(frame.height(), area.height())));
  // Nothing is queued when the window already fits.
  if (width == client.width() && height == client.height() && x == frame.x() && y == frame.y()) return;
  // Out of the move handler, as every window operation.
  std::weak_ptr<Object> weak = weak_from_this();
  QTimer::singleShot(0, top, [weak, width, height, x, y] {
    auto self = std::static_pointer_cast<WindowImpl>(weak.lock());
    if (!self || self->closed) return;
    // The client size is set, but move() places the frame's corner, matching how x and y were
    // computed; each side stays at least 1 pixel.
    self->top->resize(std::max(1, width), std::max(1, height));
    self->top->move(x, y);
  });
}

void WindowImpl::applyIcon() {
  QString const path = QString::fromUtf16(iconPath.data(), static_cast<qsizetype>(iconPath.size()));
  QIcon const icon(path);
  // A file Qt cannot load as an icon leaves the current icon as it was.
  if (!icon.isNull()) top->setWindowIcon(icon);
}

void WindowImpl::activationChanged(bool active) {
  std::weak_ptr<Object> weak = weak_from_this();
  // Activated is raised later through the UI queue, not inside Qt's changeEvent, and dropped if
  // the window has closed by then. Gaining activation is always reported as CodeActivated,
  // whatever caused it.
  postToUi([weak, active] {
    auto self = std::static_pointer_cast<WindowImpl>(weak.lock());
    if (!self || self->closed) return;
    self->activatedEvent(IInspectable(take, self), WindowActivatedEventArgs(active ? WindowActivationState::CodeActivated
                                                                                   : WindowActivationState::Deactivated));
  });
}

PopupLayer* WindowImpl::openPopup(PopupKind kind, std::shared_ptr<UIElementImpl> content) {
  // Layers stack in opening order; the returned pointer stays valid until closePopup removes it or
  // the popups are cleared.
  popups.push_back(std::make_unique<PopupLayer>(this, kind, std::move(content)));
  return popups.back().get();
}

void WindowImpl::closePopup(PopupLayer* layer) {
  for (auto it = popups.begin(); it != popups.end(); ++it) {
    if (it->get() == layer) {
      // The layer is moved out and the list entry erased before it is destroyed at return, so its
      // destructor and destroyed callback run with the list already without it. An unknown pointer
      // changes nothing.
      auto keep = std::move(*it);
      popups.erase(it);
      return;
    }
  }
}

WindowImpl* windowOf(UIElementImpl const* e) noexcept { return e ? e->window() : nullptr; }

// ---------------------------------------------------------------- app window

class AppWindowImpl : public Object {
 public:
  std::string_view typeName() const noexcept override { return "AppWindow"; }
  // Weak, so an AppWindow handle does not keep the window alive; get() throws RO_E_CLOSED once it
  // is gone.
  std::weak_ptr<Object> window;
  std::shared_ptr<WindowImpl> get() const {
    auto w = std::static_pointer_cast<WindowImpl>(window.lock());
    if (!w) throw hresult_error(hresults::RO_E_CLOSED_, u"The object has been closed.");
    return w;
  }
};

// Derives only to share the window link; is_type below keeps the two handle types apart.
class TitleBarImpl : public AppWindowImpl {
 public:
  std::string_view typeName() const noexcept override { return "AppWindowTitleBar"; }
};

namespace {

// Asks the window manager for its dark frame, the nearest thing X11 has to
// title-bar colours. Other platforms have nothing to ask.
void requestDarkFrame(WindowImpl& w, bool dark) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* c = x11->connection();
  // Looks up a named atom, blocking on the reply, and gives XCB_ATOM_NONE when the lookup fails;
  // xcb replies are released with free().
  auto atom = [c](char const* name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return a;
  };
  xcb_atom_t variant = atom("_GTK_THEME_VARIANT");
  xcb_atom_t utf8 = atom("UTF8_STRING");
  // If either atom is unknown, nothing is written.
  if (variant == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) return;
  // winId() creates the native window if needed, so the property can be set before the window is
  // shown.
  auto id = static_cast<xcb_window_t>(w.top->winId());
  char const* value = dark ? "dark" : "light";
  // Replaces the window's _GTK_THEME_VARIANT property with the UTF-8 text "dark" or "light" in
  // 8-bit format; the flush sends the request now.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, variant, utf8, 8, static_cast<uint32_t>(std::strlen(value)), value);
  xcb_flush(c);
}

// Rec. 709 luma weights on 0–255 channels, dark below 128: pure blue (0, 0, 255) gives about 18
// and is dark, pure green about 182 and is not.
bool isDark(Color c) { return (0.2126 * c.R + 0.7152 * c.G + 0.0722 * c.B) < 128; }

}  // namespace

}  // namespace detail

using detail::AppWindowImpl;
using detail::TitleBarImpl;
using detail::WindowImpl;
using detail::XamlRootImpl;

UI_DEFINE_IS_TYPE(Window, WindowImpl)
UI_DEFINE_IS_TYPE(XamlRoot, XamlRootImpl)
bool AppWindow::is_type(detail::Object const* o) noexcept {
  // A title-bar impl is also an AppWindowImpl, so it is excluded here; otherwise a title-bar
  // handle would pass as an AppWindow.
  return dynamic_cast<AppWindowImpl const*>(o) && !dynamic_cast<TitleBarImpl const*>(o);
}
UI_DEFINE_IS_TYPE(AppWindowTitleBar, TitleBarImpl)

namespace {
WindowImpl* W(IInspectable const& h) { return detail::impl_of<WindowImpl>(h); }
}  // namespace

Window::Window() : Window(detail::take, std::make_shared<WindowImpl>()) {}

hstring Window::Title() const { return W(*this)->title; }
void Window::Title(hstring_view v) const {
  W(*this)->title = hstring(v);
  W(*this)->top->setWindowTitle(QString::fromStdU16String(W(*this)->title));
}

UIElement Window::Content() const {
  auto const& c = W(*this)->contentRoot->content();
  return c ? UIElement(detail::take, c) : UIElement(nullptr);
}

void Window::Content(UIElement const& v) const {
  // An empty handle clears the content.
  W(*this)->setContent(v ? std::static_pointer_cast<detail::UIElementImpl>(v.get_shared()) : nullptr);
}

void Window::Activate() const { W(*this)->activate(); }
void Window::Close() const { W(*this)->close(); }
bool Window::Visible() const { return W(*this)->top->isVisible(); }
// The client area only, in Qt's device-independent pixels, unlike AppWindow's physical pixels.
Rect Window::Bounds() const {
  auto* w = W(*this);
  QRect g = w->top->geometry();
  return {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
}

ui::DispatcherQueue Window::DispatcherQueue() const {
  // Every window gives the same UI-thread queue, or an empty handle when there is none.
  auto q = detail::DispatcherQueueImpl::uiQueue();
  return q ? ui::DispatcherQueue(detail::take, q) : ui::DispatcherQueue(nullptr);
}

ui::AppWindow Window::AppWindow() const {
  // Each call makes a new handle with a weak link to this window.
  auto a = std::make_shared<AppWindowImpl>();
  a->window = get_shared();
  return ui::AppWindow(detail::take, a);
}

// A device pixel ratio of 1.5 gives 144.
uint32_t Window::Dpi() const { return static_cast<uint32_t>(std::lround(96.0 * W(*this)->scale())); }

uint64_t Window::NativeHandle() const { return static_cast<uint64_t>(W(*this)->top->winId()); }

event_token Window::Closed(WindowClosedEventHandler const& h) const { return W(*this)->closedEvent.add(h); }
void Window::Closed(event_token const& t) const noexcept { W(*this)->closedEvent.remove(t); }
event_token Window::Activated(WindowActivatedEventHandler const& h) const { return W(*this)->activatedEvent.add(h); }
void Window::Activated(event_token const& t) const noexcept { W(*this)->activatedEvent.remove(t); }

namespace {
std::shared_ptr<WindowImpl> A(IInspectable const& h) { return detail::impl_of<AppWindowImpl>(h)->get(); }
}  // namespace

void AppWindow::Resize(SizeInt32 size) const {
  auto w = A(*this);
  double s = w->scale();
  // Physical pixels are divided by the scale and rounded: 1920 × 1080 at scale 1.5 makes a 1280 ×
  // 720 widget; each side is at least 1.
  w->top->resize(std::max(1, static_cast<int>(std::lround(size.Width / s))),
                 std::max(1, static_cast<int>(std::lround(size.Height / s))));
  // A window not shown yet that has its native window: its buffer's pages
  // are taken while the rest of it is built.
  if (!w->everActivated) w->buffer.prepare(w->top);
}

SizeInt32 AppWindow::Size() const {
  auto w = A(*this);
  double s = w->scale();
  // The inverse of Resize, so a round trip can differ by a pixel: 1000 at scale 1.5 becomes 667,
  // which reads back as 1001.
  return {static_cast<int32_t>(std::lround(w->top->width() * s)), static_cast<int32_t>(std::lround(w->top->height() * s))};
}

void AppWindow::Move(PointInt32 position) const {
  auto w = A(*this);
  double s = w->scale();
  // Converted like Resize; Qt's window position includes the frame.
  w->top->move(static_cast<int>(std::lround(position.X / s)), static_cast<int>(std::lround(position.Y / s)));
}

PointInt32 AppWindow::Position() const {
  auto w = A(*this);
  double s = w->scale();
  return {static_cast<int32_t>(std::lround(w->top->x() * s)), static_cast<int32_t>(std::lround(w->top->y() * s))};
}

RectInt32 AppWindow::WorkArea() const {
  auto w = A(*this);
  // Before the window has a screen the primary one is used; with no screen at all the result is an
  // empty rectangle.
  QScreen* screen = w->top->screen() ? w->top->screen() : QGuiApplication::primaryScreen();
  if (!screen) return {};
  double s = w->scale();
  QRect a = screen->availableGeometry();
  return {static_cast<int32_t>(std::lround(a.x() * s)), static_cast<int32_t>(std::lround(a.y() * s)),
          static_cast<int32_t>(std::lround(a.width() * s)), static_cast<int32_t>(std::lround(a.height() * s))};
}

void AppWindow::FitInWorkArea() const {
  auto w = A(*this);
  // The offscreen platform's screen is a made-up 800 × 600 with nothing to
  // fit into; its windows keep the size asked for.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
  QScreen* screen = w->top->screen() ? w->top->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect const area = screen->availableGeometry();
  QSize const size = w->top->size();
  if (size.width() > area.width() || size.height() > area.height())
    w->top->resize(std::min(size.width(), area.width()), std::min(size.height(), area.height()));
  // Makes resize and move events call fitFrame until the frame is known; a window already shown
  // tries at once.
  w->fitPending = true;
  if (w->top->isVisible()) w->fitFrame();
}

hstring AppWindow::Title() const { return A(*this)->title; }
// Goes through Window::Title, so the stored title and the widget's title change together.
void AppWindow::Title(hstring_view v) const { Window(detail::take, A(*this)).Title(v); }

void AppWindow::SetIcon(hstring_view path) const {
  auto w = A(*this);
  QString p = QString::fromUtf16(path.data(), static_cast<qsizetype>(path.size()));
  // A missing file changes nothing, keeping the previous icon and path.
  if (!QFileInfo::exists(p)) return;
  w->iconPath = hstring(path);
  if (!w->everActivated) {
    // Before the first activation the path is only stored, and paintEvent schedules applyIcon
    // after the first paint.
    w->iconWaiting = true;
    return;
  }
  w->applyIcon();
}

AppWindowTitleBar AppWindow::TitleBar() const {
  auto t = std::make_shared<TitleBarImpl>();
  // Holds the same weak link to the window as this AppWindow.
  t->window = A(*this);
  return AppWindowTitleBar(detail::take, t);
}

void AppWindow::SetPresenter(AppWindowPresenterKind kind) const {
  auto w = A(*this);
  // Default is stored as Overlapped.
  if (kind == AppWindowPresenterKind::Default) kind = AppWindowPresenterKind::Overlapped;
  w->presenter = kind;
  // On a hidden window only the kind is stored and activate() applies it when showing. Any kind
  // but FullScreen shows the window normally, CompactOverlay included.
  if (!w->top->isVisible()) return;
  if (kind == AppWindowPresenterKind::FullScreen) w->top->showFullScreen();
  else w->top->showNormal();
}

AppWindowPresenterKind AppWindow::PresenterKind() const { return A(*this)->presenter; }

void AppWindowTitleBar::BackgroundColor(std::optional<Color> c) const {
  auto w = A(*this);
  // The colour is stored either way; clearing it leaves the last frame request as it was.
  w->titleBarBackground = c;
  if (c) detail::requestDarkFrame(*w, detail::isDark(*c));
}
std::optional<Color> AppWindowTitleBar::BackgroundColor() const { return A(*this)->titleBarBackground; }
// The remaining colours have no X11 counterpart; the dark frame covers them.
void AppWindowTitleBar::ForegroundColor(std::optional<Color>) const {}
void AppWindowTitleBar::ButtonBackgroundColor(std::optional<Color>) const {}
void AppWindowTitleBar::ButtonForegroundColor(std::optional<Color>) const {}
void AppWindowTitleBar::InactiveBackgroundColor(std::optional<Color>) const {}
void AppWindowTitleBar::InactiveForegroundColor(std::optional<Color>) const {}
void AppWindowTitleBar::ButtonInactiveBackgroundColor(std::optional<Color>) const {}
void AppWindowTitleBar::ButtonInactiveForegroundColor(std::optional<Color>) const {}

namespace {
WindowImpl* X(IInspectable const& h) {
  // The pointer is cleared by WindowImpl's destructor, so a XamlRoot outliving its window throws
  // RO_E_CLOSED.
  auto* w = detail::impl_of<XamlRootImpl>(h)->window;
  if (!w) throw hresult_error(hresults::RO_E_CLOSED_, u"The object has been closed.");
  return w;
}
}  // namespace

// In device-independent pixels; RasterizationScale is the device pixel ratio that converts them to
// physical pixels.
ui::Size XamlRoot::Size() const { return X(*this)->clientSize(); }
double XamlRoot::RasterizationScale() const { return X(*this)->scale(); }
UIElement XamlRoot::Content() const {
  auto const& c = X(*this)->contentRoot->content();
  return c ? UIElement(detail::take, c) : UIElement(nullptr);
}
bool XamlRoot::IsHostVisible() const { return X(*this)->top->isVisible(); }

}  // namespace ui
