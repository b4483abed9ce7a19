#pragma once
// The object behind a Window: a top-level QWidget holding the content's
// layout root and the popup layers (dialogs and flyouts) above it.
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "ui/detail/element.h"
#include "ui/detail/layout_root.h"
#include "ui/detail/window_buffer.h"
#include "ui/window.h"

class QKeyEvent;

namespace ui::detail {

class WindowImpl;

class XamlRootImpl : public Object {
 public:
  std::string_view typeName() const noexcept override { return "XamlRoot"; }
  WindowImpl* window = nullptr;
};

class WindowWidget : public QWidget {
 public:
  explicit WindowWidget(WindowImpl* owner);
  WindowImpl* owner;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void moveEvent(QMoveEvent*) override;
  void closeEvent(QCloseEvent*) override;
  void changeEvent(QEvent*) override;
  void paintEvent(QPaintEvent*) override;
};

enum class PopupKind { Modal, LightDismiss };

class PopupLayer;

// The full-window widget under a popup: it darkens the window for dialogs
// and closes flyouts on a click outside them.
class OverlayWidget : public QWidget {
 public:
  OverlayWidget(PopupLayer* layer, QWidget* parent);
  PopupLayer* layer;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
};

class PopupLayer {
 public:
  PopupLayer(WindowImpl* window, PopupKind kind, std::shared_ptr<UIElementImpl> content);
  ~PopupLayer();
  PopupLayer(PopupLayer const&) = delete;
  PopupLayer& operator=(PopupLayer const&) = delete;

  PopupKind kind;
  OverlayWidget* overlay;
  std::unique_ptr<LayoutRoot> root;
  // Light dismiss (a click outside) and Escape.
  std::function<void()> dismiss;
  // Keys the popup handles itself (Enter for a dialog's default button).
  std::function<bool(QKeyEvent*)> keys;
  // Tells the popup's owner that the layer is gone (also when its window closes).
  std::function<void()> destroyed;
};

class WindowImpl : public Object {
 public:
  WindowImpl();
  ~WindowImpl() override;
  std::string_view typeName() const noexcept override { return "Window"; }

  void setContent(std::shared_ptr<UIElementImpl> content);
  void activate();
  void close();
  double scale() const;
  Size clientSize() const;
  void layoutAll();

  PopupLayer* openPopup(PopupKind kind, std::shared_ptr<UIElementImpl> content);
  void closePopup(PopupLayer* layer);

  // Called by the top-level widget.
  bool closeRequested();
  void resized();
  void activationChanged(bool active);
  // The frame (once the window manager has drawn it) inside the work area.
  void fitFrame();
  // Reads the icon at iconPath and gives it to the window.
  void applyIcon();

  WindowWidget* top = nullptr;
  // The urgency hint as last set (window_attention.h).
  bool attentionRequested = false;
  QWidget* contentHost = nullptr;
  std::unique_ptr<LayoutRoot> contentRoot;
  std::vector<std::unique_ptr<PopupLayer>> popups;
  std::shared_ptr<XamlRootImpl> xamlRoot;
  hstring title;
  hstring iconPath;
  // An icon set before the window was first shown is read once its first
  // picture is on the screen: reading and converting it for the window
  // manager takes some 5 ms that picture need not wait for.
  bool iconWaiting = false;
  bool everActivated = false;
  bool closed = false;
  // FitInWorkArea asked for a fit once the frame is known; not done yet.
  bool fitPending = false;
  std::optional<Color> titleBarBackground;
  AppWindowPresenterKind presenter = AppWindowPresenterKind::Overlapped;

  Event<IInspectable const&, WindowEventArgs const&> closedEvent;
  Event<IInspectable const&, WindowActivatedEventArgs const&> activatedEvent;
  // Internal listeners (open dialogs complete when the window closes).
  std::vector<std::function<void()>> onClosed;
  WindowBuffer buffer;
};

// The window an element is shown in, or null.
WindowImpl* windowOf(UIElementImpl const* e) noexcept;

}  // namespace ui::detail
