#pragma once
// Window: a top-level window with one content element. Activate and Close are
// queued to the event loop, so they are safe from any handler. Closed is
// raised when the window closes; setting Handled keeps it open.
// AppWindow carries what WinUI puts there: size in physical pixels, icon,
// title-bar colours and the presenter (full screen or not).
#include <optional>

#include "ui/dispatcher_queue.h"
#include "ui/events.h"
#include "ui/object.h"
#include "ui/ui_element.h"

namespace ui {

class WindowEventArgs {
 public:
  bool Handled() const { return handled_; }
  void Handled(bool v) const { handled_ = v; }

 private:
  mutable bool handled_ = false;
};

enum class WindowActivationState { CodeActivated, Deactivated, PointerActivated };

class WindowActivatedEventArgs {
 public:
  explicit WindowActivatedEventArgs(ui::WindowActivationState s) : state_(s) {}
  ui::WindowActivationState WindowActivationState() const { return state_; }

 private:
  ui::WindowActivationState state_;
};

enum class AppWindowPresenterKind { Default, CompactOverlay, FullScreen, Overlapped };

class AppWindowTitleBar : public IInspectable {
  UI_HANDLE(AppWindowTitleBar, IInspectable)
  // Colours have no direct counterpart on X11; a dark background asks the
  // window manager for its dark frame where it offers one.
  void BackgroundColor(std::optional<Color> c) const;
  std::optional<Color> BackgroundColor() const;
  void ForegroundColor(std::optional<Color> c) const;
  void ButtonBackgroundColor(std::optional<Color> c) const;
  void ButtonForegroundColor(std::optional<Color> c) const;
  void InactiveBackgroundColor(std::optional<Color> c) const;
  void InactiveForegroundColor(std::optional<Color> c) const;
  void ButtonInactiveBackgroundColor(std::optional<Color> c) const;
  void ButtonInactiveForegroundColor(std::optional<Color> c) const;
};

class AppWindow : public IInspectable {
  UI_HANDLE(AppWindow, IInspectable)
  // Sizes in physical pixels, as WinUI's AppWindow.
  void Resize(SizeInt32 size) const;
  SizeInt32 Size() const;
  void Move(PointInt32 position) const;
  PointInt32 Position() const;
  hstring Title() const;
  void Title(hstring_view v) const;
  // The work area of the window's screen in physical pixels: the screen less
  // what the window manager reserves for panels (_NET_WORKAREA), else the
  // whole screen.
  RectInt32 WorkArea() const;
  // Keeps the window, frame included, inside the work area: once now for the
  // size set so far, and once more when the window manager's frame is known.
  void FitInWorkArea() const;
  // The icon as an image file (PNG or ICO); a missing file changes nothing.
  void SetIcon(hstring_view path) const;
  AppWindowTitleBar TitleBar() const;
  void SetPresenter(AppWindowPresenterKind kind) const;
  AppWindowPresenterKind PresenterKind() const;
};

class XamlRoot : public IInspectable {
  UI_HANDLE(XamlRoot, IInspectable)
  ui::Size Size() const;
  double RasterizationScale() const;
  UIElement Content() const;
  bool IsHostVisible() const;
};

using WindowClosedEventHandler = std::function<void(IInspectable const&, WindowEventArgs const&)>;
using WindowActivatedEventHandler = std::function<void(IInspectable const&, WindowActivatedEventArgs const&)>;

class Window : public IInspectable {
  UI_HANDLE(Window, IInspectable)
  Window();

  hstring Title() const;
  void Title(hstring_view v) const;
  UIElement Content() const;
  void Content(UIElement const& v) const;
  void Activate() const;
  void Close() const;
  bool Visible() const;
  Rect Bounds() const;
  ui::DispatcherQueue DispatcherQueue() const;
  ui::AppWindow AppWindow() const;
  // The display's dots per inch for this window (96 at 100 %).
  uint32_t Dpi() const;
  // The native window id (the X11 window, the stand-in for the HWND).
  uint64_t NativeHandle() const;

  event_token Closed(WindowClosedEventHandler const& h) const;
  void Closed(event_token const& t) const noexcept;
  event_token Activated(WindowActivatedEventHandler const& h) const;
  void Activated(event_token const& t) const noexcept;
};

}  // namespace ui
