#pragma once
// The object behind every element handle: tree links, layout state with
// WinUI's measure/arrange rules, and the Qt widget that shows the element.
//
// Widgets: controls, text and icons own a widget. Panels and borders own none;
// their children's widgets sit directly in the nearest ancestor's widget, and
// a panel that paints a background gets a plain widget placed under its
// children. So, as in WinUI, a panel without a background lets clicks through
// and does not clip children that a negative margin pushes outside it.
#include <QColor>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/brush.h"
#include "ui/detail/dispatch.h"
#include "ui/events.h"
#include "ui/foundation.h"
#include "ui/drag_drop.h"
#include "ui/input.h"
#include "ui/object.h"

class QPainter;
class QMouseEvent;
class QKeyEvent;
class QWheelEvent;
class QFocusEvent;
class QEnterEvent;

namespace ui::detail {

class LayoutRoot;
class ElementWidget;
class WindowImpl;

// Where the widgets of a pass are wanted, in the coordinates of the widget
// that holds them: elements that meet `near` get theirs, elements outside
// `far` give theirs back. Unbounded everywhere but inside a scroll viewer.
struct ViewArea {
  bool bounded = false;
  Rect near{};
  Rect far{};
};

// The widget a scroll viewer moves under its viewport. The elements it holds
// make their widgets when a pass finds them near the viewport, not when they
// join the tree, and drop them again far from it: a page of thousands of rows
// costs widgets only for the rows that can be seen.
class ViewportSurface : public QWidget {
 public:
  using QWidget::QWidget;
};

// What few elements use: pointer, tap and focus events, the context flyout,
// drag and drop. Made on first use, so a list of thousands of rows does not
// carry them.
struct ElementExtras {
  Event<IInspectable const&, PointerRoutedEventArgs const&> pointerPressed, pointerMoved, pointerReleased, pointerWheel,
      pointerEntered, pointerExited, pointerCaptureLost;
  Event<IInspectable const&, TappedRoutedEventArgs const&> tapped;
  Event<IInspectable const&, DoubleTappedRoutedEventArgs const&> doubleTapped;
  Event<IInspectable const&, RightTappedRoutedEventArgs const&> rightTapped;
  Event<IInspectable const&, RoutedEventArgs const&> gotFocus, lostFocus;
  IInspectable contextFlyout{nullptr};
  bool allowDrop = false;
  bool canDrag = false;
  Event<IInspectable const&, DragEventArgs const&> dragEnter, dragOver, dragLeave, drop;
  Event<IInspectable const&, DragStartingEventArgs const&> dragStarting;
  AutomationLiveSetting liveSetting = AutomationLiveSetting::Off;
};

class UIElementImpl : public DependencyObjectImpl {
 public:
  UIElementImpl();
  ~UIElementImpl() override;
  UIElementImpl(UIElementImpl const&) = delete;
  UIElementImpl& operator=(UIElementImpl const&) = delete;

  std::shared_ptr<UIElementImpl> self() { return std::static_pointer_cast<UIElementImpl>(shared_from_this()); }
  IInspectable handle() { return IInspectable(take, shared_from_this()); }

  // ---- tree
  UIElementImpl* parent() const noexcept { return parent_; }
  std::vector<std::shared_ptr<UIElementImpl>> const& children() const noexcept { return children_; }
  void insertChild(size_t index, std::shared_ptr<UIElementImpl> child);
  std::shared_ptr<UIElementImpl> removeChildAt(size_t index);
  void clearChildren();
  int indexOfChild(UIElementImpl const* child) const noexcept;

  // ---- widgets
  QWidget* widget() const noexcept;
  bool hostsChildren() const noexcept { return hostsChildren_; }
  // The widget that holds the children's widgets (own widget or a scroll surface).
  virtual QWidget* childHost() const noexcept;
  QWidget* host() const noexcept { return host_; }
  void attachWidgets(QWidget* host);
  // The stacking of this element's widgets among its siblings needs redoing.
  void markStackingDirty();
  // Virtual elements create their background widget on first need.
  void ensureWidget();
  // Makes a lazily created own widget now and keeps it (for code that needs
  // it at once and builds inside it).
  QWidget* realizeWidget();
  // Makes the widgets a scroll viewer has not made yet for this element, the
  // elements inside it and the controls around it holding it (focus needs them).
  void realizeDeferredWidgets();
  // Deletes the widgets of this element and everything inside it that can be
  // made again from the element's own state; true when none is left. Lists
  // call it for rows that scrolled out of view.
  bool dropWidgets();
  // The keyboard focus is on this element's widget or inside it.
  bool holdsFocus() const;
  void update();

  // ---- layout properties (FrameworkElement)
  double width = kAuto, height = kAuto;
  double minWidth = 0, maxWidth = kInfinity, minHeight = 0, maxHeight = kInfinity;
  Thickness margin;
  HorizontalAlignment hAlign = HorizontalAlignment::Stretch;
  VerticalAlignment vAlign = VerticalAlignment::Stretch;
  Visibility visibility = Visibility::Visible;
  double opacity = 1;
  bool hitTestVisible = true;
  // Laid out but not shown: a control shows one of two prepared contents.
  bool layoutHidden = false;
  int zIndex = 0;
  int gridRow = 0, gridColumn = 0, gridRowSpan = 1, gridColumnSpan = 1;
  double canvasLeft = 0, canvasTop = 0;
  hstring name;
  IInspectable tag;
  ElementTheme requestedTheme = ElementTheme::Default;
  hstring automationName;
  hstring toolTip;

  void setVisibility(Visibility v);
  void setOpacity(double v);
  void setHitTestVisible(bool v);
  void setToolTip(hstring v);
  void setAutomationName(hstring v);
  // Tells screen readers the new text of this element when it or an ancestor is live.
  void announceIfLive(QString const& text);

  // ---- layout
  void measure(Size available);
  void arrange(Rect finalRect);
  virtual Size measureOverride(Size available);
  virtual Size arrangeOverride(Size finalSize);
  void invalidateMeasure();
  void invalidateArrange();
  Size desiredSize() const noexcept { return desired_; }
  Size renderSize() const noexcept { return render_; }
  Point offset() const noexcept { return offset_; }
  // Where children's coordinates start inside this element (scrolling moves it).
  virtual Point childOrigin() const noexcept { return {}; }
  bool isCollapsed() const noexcept { return visibility == Visibility::Collapsed; }
  // Element origin relative to the top of its tree (window root or popup).
  Point originInRoot() const noexcept;

  // Places widgets after arrange: geometry in host coordinates, visibility,
  // stacking order and opacity; collects SizeChanged and Loaded.
  void applyWidgets(Point posInHost, double inheritedOpacity, bool shown, LayoutRoot* events,
                    ViewArea const& view = {});
  // Where this element's children want widgets (in its child host), given
  // where this element sits in its own host and the area wanted there.
  virtual ViewArea childViewArea(Point /*posInHost*/, ViewArea const& /*view*/) const { return {}; }

  // ---- live tree
  LayoutRoot* root() const noexcept { return root_; }
  void setRoot(LayoutRoot* root);
  WindowImpl* window() const noexcept;
  bool loadedRaised = false;
  Size reportedSize{};

  // ---- effective enabled state: own flag and every ancestor control's
  virtual bool localEnabled() const noexcept { return true; }
  bool effectiveEnabled() const noexcept;
  virtual void enabledChanged() {}
  void notifyEnabledChanged();

  // ---- inherited text properties: controls provide them to their content
  virtual std::optional<QColor> providedForeground() const { return std::nullopt; }
  virtual std::optional<double> providedFontSize() const { return std::nullopt; }
  virtual std::optional<FontWeight> providedFontWeight() const { return std::nullopt; }
  virtual std::optional<hstring> providedFontFamily() const { return std::nullopt; }
  QColor inheritedForeground() const;
  double inheritedFontSize() const;
  FontWeight inheritedFontWeight() const;
  hstring inheritedFontFamily() const;
  // Text elements re-measure and repaint when an ancestor's text properties change.
  virtual void textPropertiesChanged() {}
  void notifyTextPropertiesChanged();

  // ---- painting and input, called by the element's widget
  virtual void paint(QPainter&) {}
  virtual void mousePress(QMouseEvent* e);
  virtual void mouseRelease(QMouseEvent* e);
  virtual void mouseMove(QMouseEvent* e);
  virtual void hoverChanged(bool) {}
  virtual void wheel(QWheelEvent* e);
  virtual void keyPress(QKeyEvent* e);
  virtual void keyRelease(QKeyEvent* e);
  virtual void focusChanged(bool /*in*/, bool /*byKeyboard*/) {}
  // List rows fill the data of a drag that starts on them (the list's
  // CanDragItems); false when the element is no such source.
  virtual bool itemDragData(DataPackage const&) { return false; }
  // The widget that takes keyboard focus for this element, if any.
  virtual QWidget* focusTarget() const;
  // Raises KeyDown/KeyUp here and up the parent chain; true when handled.
  bool routeKey(QKeyEvent* e, bool down);

  // ---- events
  Event<IInspectable const&, SizeChangedEventArgs const&> sizeChanged;
  Event<IInspectable const&, RoutedEventArgs const&> loaded;
  Event<IInspectable const&, RoutedEventArgs const&> unloaded;
  Event<IInspectable const&, KeyRoutedEventArgs const&> keyDown;
  Event<IInspectable const&, KeyRoutedEventArgs const&> keyUp;

  ElementExtras& extras();
  ElementExtras* extrasIfAny() const noexcept { return extras_.get(); }

  // The XAML name scope of a loaded page lives on its root.
  std::shared_ptr<std::vector<std::pair<hstring, std::weak_ptr<UIElementImpl>>>> nameScope;
  std::shared_ptr<UIElementImpl> findName(hstring_view name);

 protected:
  // Elements that show something or take input call this in their constructor.
  // A lazy widget is made when the element first gets a host widget, so
  // elements built but never shown (list rows out of view) cost no widget.
  void createOwnWidget(bool lazy = false);
  // Called after a lazily made widget exists, to give it the element's state.
  virtual void widgetCreated() {}
  // Container elements whose children live inside their own widget.
  void setHostsChildren(bool v) noexcept { hostsChildren_ = v; }
  // Virtual elements say whether they currently need a background widget.
  virtual bool needsBackgroundWidget() const noexcept { return false; }
  // Called when children are added or removed.
  virtual void childrenChanged() {}

  ElementWidget* widget_ = nullptr;
  bool ownWidget_ = false;
  // The own widget is made on attach and may be dropped again.
  bool lazyWidget_ = false;

 private:
  void detachChild(UIElementImpl& child);
  void makeWidget();
  void makeBackgroundWidget();
  // Makes the widget that attaching to a viewport surface left for later.
  void makeDeferredWidget();
  void deleteWidget();
  static void restack(QWidget* host, std::vector<QWidget*> const& order);
  std::vector<UIElementImpl*> childrenByZIndex() const;
  void collectStacking(std::vector<QWidget*>& out);

  UIElementImpl* parent_ = nullptr;
  std::vector<std::shared_ptr<UIElementImpl>> children_;
  std::unique_ptr<ElementExtras> extras_;
  QWidget* host_ = nullptr;
  bool hostsChildren_ = false;
  LayoutRoot* root_ = nullptr;

  // layout state
  bool measureValid_ = false;
  bool arrangeValid_ = false;
  Size lastAvailable_{-1, -1};
  Rect lastFinal_{-1, -1, -1, -1};
  Size desired_{};
  Size unclipped_{};
  Size render_{};
  Point offset_{};
  bool stackingDirty_ = true;
  double appliedOpacity_ = 1;
};

// The QWidget that paints an element and hands it input. It keeps the element
// alive while one of its handlers runs, so a handler may drop the element.
class ElementWidget : public QWidget {
 public:
  explicit ElementWidget(UIElementImpl* owner, QWidget* parent = nullptr);
  UIElementImpl* owner = nullptr;
  // Opacity the element paints itself with (widgets without children).
  double paintOpacity = 1;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dragMoveEvent(QDragMoveEvent*) override;
  void dragLeaveEvent(QDragLeaveEvent*) override;
  void dropEvent(QDropEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void keyReleaseEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
  bool event(QEvent*) override;

 private:
  template <class F>
  void dispatch(F&& f);
};

// Number of element widget handlers on the stack; widgets are deleted later
// while it is above zero.
int& dispatchDepth() noexcept;

// Rounds layout values to whole device-independent pixels (layout rounding).
inline double roundLayout(double v) noexcept { return std::isfinite(v) ? std::round(v) : v; }

}  // namespace ui::detail
