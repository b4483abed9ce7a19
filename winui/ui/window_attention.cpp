#include "ui/window_attention.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include "ui/detail/window_impl.h"

namespace ui {

namespace {

detail::WindowImpl* W(Window const& w) { return detail::impl_of<detail::WindowImpl>(w); }

xcb_connection_t* x11() {
  auto* x = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x ? x->connection() : nullptr;
}

constexpr uint32_t kUrgencyHint = 1u << 8;

// Sets or clears the urgency flag in WM_HINTS, keeping the other hints.
void setUrgency(xcb_connection_t* c, xcb_window_t win, bool on) {
  uint32_t hints[9] = {};
  auto cookie = xcb_get_property(c, 0, win, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9);
  if (auto* r = xcb_get_property_reply(c, cookie, nullptr)) {
    int n = xcb_get_property_value_length(r) / 4;
    auto* v = static_cast<uint32_t const*>(xcb_get_property_value(r));
    for (int i = 0; i < n && i < 9; ++i) hints[i] = v[i];
    free(r);
  }
  hints[0] = on ? (hints[0] | kUrgencyHint) : (hints[0] & ~kUrgencyHint);
  // Waited for, not just flushed: the window manager and anyone else reading
  // the hint on another connection must see the new state once this returns.
  auto done = xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9,
                                          hints);
  free(xcb_request_check(c, done));
}

}  // namespace

void RestoreAndActivate(Window const& window) {
  std::weak_ptr<detail::Object> weak = window.get_shared();
  QTimer::singleShot(0, W(window)->top, [weak] {
    auto self = std::static_pointer_cast<detail::WindowImpl>(weak.lock());
    if (!self || self->closed || !self->top) return;
    QWidget* top = self->top;
    // Only the minimised flag goes: a maximised window comes back maximised.
    if (top->windowState() & Qt::WindowMinimized) top->setWindowState(top->windowState() & ~Qt::WindowMinimized);
    if (!top->isVisible()) top->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) top->raise();
    top->activateWindow();
  });
}

void RequestAttention(Window const& window, bool on) {
  auto* w = W(window);
  w->attentionRequested = on;
  if (!w->top || !w->top->isVisible()) return;
  if (auto* c = x11()) setUrgency(c, static_cast<xcb_window_t>(w->top->winId()), on);
}

bool IsAttentionRequested(Window const& window) { return W(window)->attentionRequested; }

}  // namespace ui
