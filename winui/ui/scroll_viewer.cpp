/*
 * Scrolls content by moving a surface widget as large as the content inside the viewer's widget.
 * The child is arranged at full extent on that surface, and scrolling only moves the surface, by
 * the negative of the offsets. Arrange sets viewport_, extent_ and the padding origin, clamps the
 * offsets and calls placeSurface, which also updates both thin scroll bars. scrollTo is the one
 * path for bar drags, the wheel and ChangeView. It asks the layout root for a pass, so nearby
 * content gets its widgets, and then posts ViewChanged. The syncing_ flag keeps bar changes made
 * by placeSurface from feeding back into scrollTo.
 */
#include "ui/scroll_viewer.h"

#include <QScrollBar>
#include <QWheelEvent>

#include "ui/detail/control_impl.h"
#include "ui/detail/layout_root.h"
#include "ui/detail/scroll_bars.h"

namespace ui {

namespace detail {

class ScrollViewerImpl : public ContentControlImpl {
 public:
  ScrollViewerImpl() {
    // The widget must exist before the surface and the bars can be parented to it.
    realizeWidget();
    surface_ = new ViewportSurface(widget_);
    surface_->setAttribute(Qt::WA_NoSystemBackground);
    vbar_ = new ThinScrollBar(Qt::Vertical, widget_);
    hbar_ = new ThinScrollBar(Qt::Horizontal, widget_);
    for (QScrollBar* bar : {vbar_, hbar_}) {
      bar->hide();
      // The bars take no focus, so clicking them leaves focus where it was.
      bar->setFocusPolicy(Qt::NoFocus);
    }
    // Using context_ as the receiver ties these connections to this object's lifetime.
    QObject::connect(vbar_, &QScrollBar::valueChanged, &context_, [this](int v) {
      // Dragging the vertical bar keeps the horizontal offset.
      if (!syncing_) scrollTo(h_, v);
    });
    QObject::connect(hbar_, &QScrollBar::valueChanged, &context_, [this](int v) {
      if (!syncing_) scrollTo(v, v_);
    });
  }
  std::string_view typeName() const noexcept override { return "ScrollViewer"; }
  // Its bars show their own hovering.
  bool showsHover() const noexcept override { return false; }

  ScrollBarVisibility hVis = ScrollBarVisibility::Disabled;
  ScrollBarVisibility vVis = ScrollBarVisibility::Visible;
  Event<IInspectable const&, ScrollViewerViewChangedEventArgs const&> viewChanged;

  QWidget* childHost() const noexcept override { return surface_; }
  // Widgets for half a viewport around the view; the ones a whole viewport
  // away go, so scrolling to and fro does not make them again and again.
  ViewArea childViewArea(Point, ViewArea const&) const override {
    double const w = viewport_.Width, h = viewport_.Height;
    // The first rectangle reaches half a viewport past each edge, the second a whole viewport. For
    // a 400 by 300 viewport at offset (0, 600), they are (-200, 450, 800, 600) and (-400, 300,
    // 1200, 900).
    return {true, {h_ - w / 2, v_ - h / 2, 2 * w, 2 * h}, {h_ - w, v_ - h, 3 * w, 3 * h}};
  }
  // The content starts inside the padding: positions, captures and flyouts
  // of elements in a padded viewer were off by it.
  Point childOrigin() const noexcept override { return {surfaceOrigin_.X - h_, surfaceOrigin_.Y - v_}; }

  double h() const noexcept { return h_; }
  double v() const noexcept { return v_; }
  Size extent() const noexcept { return extent_; }
  Size viewport() const noexcept { return viewport_; }
  // Zero when the content fits in the viewport.
  double scrollableW() const noexcept { return std::max(0.0, extent_.Width - viewport_.Width); }
  double scrollableH() const noexcept { return std::max(0.0, extent_.Height - viewport_.Height); }

  Size measureOverride(Size available) override {
    auto* child = presenter();
    if (!child) return {};
    Size c = chrome();
    Size inner = innerAvailable(available);
    // In a disabled direction, the child is measured at the inner size, so it must fit. In an
    // enabled direction it gets infinite room and reports its full size.
    child->measure({hVis == ScrollBarVisibility::Disabled ? inner.Width : kInfinity,
                    vVis == ScrollBarVisibility::Disabled ? inner.Height : kInfinity});
    Size d = child->desiredSize();
    // The viewer asks for no more than its inner size plus chrome(), however large the child wants
    // to be.
    return {std::min(d.Width, inner.Width) + c.Width, std::min(d.Height, inner.Height) + c.Height};
  }

  Size arrangeOverride(Size finalSize) override {
    Rect inner = innerRect(finalSize);
    viewport_ = {inner.Width, inner.Height};
    auto* child = presenter();
    Size d = child ? child->desiredSize() : Size{};
    // The extent is at least the viewport. With a viewport of 400 and a child of 1000, the extent
    // is 1000 and the scrollable width is 600.
    double w = hVis == ScrollBarVisibility::Disabled ? viewport_.Width : std::max(viewport_.Width, d.Width);
    double hgt = vVis == ScrollBarVisibility::Disabled ? viewport_.Height : std::max(viewport_.Height, d.Height);
    extent_ = {w, hgt};
    // The child sits at the surface's origin; the surface's own position carries the padding and
    // the scroll offset.
    if (child) child->arrange({0, 0, w, hgt});
    surfaceOrigin_ = {inner.X, inner.Y};
    // Clamps again after a resize: an offset of 600 with a scrollable width now of 200 becomes
    // 200.
    h_ = std::clamp(h_, 0.0, scrollableW());
    v_ = std::clamp(v_, 0.0, scrollableH());
    // The render size is this arrangement's only once it returns.
    arranged_ = finalSize;
    // placeSurface reads arranged_ for the bar geometry, so it must come after that assignment.
    placeSurface();
    return finalSize;
  }

  void placeSurface() {
    // The surface is placed at the padding origin minus the offset: an origin of (4, 4) with v_ at
    // 100 puts its top at -96.
    surface_->setGeometry(static_cast<int>(std::lround(surfaceOrigin_.X - h_)),
                          static_cast<int>(std::lround(surfaceOrigin_.Y - v_)),
                          static_cast<int>(std::lround(extent_.Width)), static_cast<int>(std::lround(extent_.Height)));
    surface_->show();
    // setRange and setValue below can emit valueChanged; syncing_ makes the handlers ignore those
    // signals.
    syncing_ = true;
    auto setBar = [&](QScrollBar* bar, ScrollBarVisibility vis, double scrollable, double page, double value,
                      QRect geometry) {
      // A bar shows only for Visible or Auto, and only with more than half a pixel to scroll.
      bool show = scrollable > 0.5 && (vis == ScrollBarVisibility::Visible || vis == ScrollBarVisibility::Auto);
      bar->setRange(0, static_cast<int>(std::lround(scrollable)));
      bar->setPageStep(std::max(1, static_cast<int>(std::lround(page))));
      bar->setSingleStep(static_cast<int>(kWheelStep));
      bar->setValue(static_cast<int>(std::lround(value)));
      bar->setGeometry(geometry);
      bar->setVisible(show);
      // Raised above the surface, which otherwise could cover it.
      if (show) bar->raise();
    };
    Size s = arranged_;
    int W = static_cast<int>(std::lround(s.Width)), H = static_cast<int>(std::lround(s.Height));
    setBar(vbar_, vVis, scrollableH(), viewport_.Height, v_, QRect(W - kScrollBarWidth, 0, kScrollBarWidth, H));
    // The horizontal bar stops short of the vertical bar's column.
    setBar(hbar_, hVis, scrollableW(), viewport_.Width, h_, QRect(0, H - kScrollBarWidth, W - kScrollBarWidth, kScrollBarWidth));
    syncing_ = false;
  }

  void scrollTo(double x, double y) {
    x = std::clamp(x, 0.0, scrollableW());
    y = std::clamp(y, 0.0, scrollableH());
    // If the clamped position is unchanged, nothing moves and no ViewChanged is raised.
    if (x == h_ && y == v_) return;
    h_ = x;
    v_ = y;
    placeSurface();
    // The rows that come near get their widgets in the pass.
    if (root()) root()->schedule();
    std::weak_ptr<Object> weak = weak_from_this();
    // ViewChanged is raised later from the queue, not inside the wheel or bar handler; the weak
    // pointer skips it if the viewer is gone by then.
    postToUi([weak] {
      if (auto self = std::static_pointer_cast<ScrollViewerImpl>(weak.lock()))
        self->viewChanged(self->handle(), ScrollViewerViewChangedEventArgs());
    });
  }

  void wheel(QWheelEvent* e) override {
    QPoint delta = e->angleDelta();
    bool vertical = std::abs(delta.y()) >= std::abs(delta.x());
    bool canV = vVis != ScrollBarVisibility::Disabled && scrollableH() > 0;
    bool canH = hVis != ScrollBarVisibility::Disabled && scrollableW() > 0;
    if (vertical && canV) {
      // One notch is 120 units of angleDelta, and a positive delta moves toward the top by
      // kWheelStep.
      double next = v_ - delta.y() / 120.0 * kWheelStep;
      // When the target lies past the edge and the clamped offset equals the current one, the
      // viewer is already at that edge, so the event is ignored and a viewer further out can take
      // it.
      if (next != std::clamp(next, 0.0, scrollableH()) && std::clamp(next, 0.0, scrollableH()) == v_) return e->ignore();
      scrollTo(h_, next);
      return e->accept();
    }
    if (canH) {
      // When vertical scrolling is not possible, a vertical wheel turn scrolls horizontally.
      double d = vertical ? delta.y() : delta.x();
      scrollTo(h_ - d / 120.0 * kWheelStep, v_);
      return e->accept();
    }
    e->ignore();
  }

 private:
  // Ends the scroll bars' connections with this object, even when the
  // widgets are deleted later.
  QObject context_;
  QWidget* surface_;
  QScrollBar* vbar_;
  QScrollBar* hbar_;
  // After each arrange and each scrollTo, both offsets are kept within 0 and the scrollable size.
  double h_ = 0, v_ = 0;
  Size extent_{}, viewport_{};
  Point surfaceOrigin_{};
  Size arranged_{};
  bool syncing_ = false;
};

}  // namespace detail

using detail::ScrollViewerImpl;

UI_DEFINE_IS_TYPE(ScrollViewer, ScrollViewerImpl)

namespace {
ScrollViewerImpl* S(IInspectable const& h) { return detail::impl_of<ScrollViewerImpl>(h); }
}  // namespace

ScrollViewer::ScrollViewer() : ScrollViewer(detail::take, std::make_shared<ScrollViewerImpl>()) {}
ScrollBarVisibility ScrollViewer::HorizontalScrollBarVisibility() const { return S(*this)->hVis; }
void ScrollViewer::HorizontalScrollBarVisibility(ScrollBarVisibility v) const {
  S(*this)->hVis = v;
  // Visibility changes how the child is measured, so measuring is redone.
  S(*this)->invalidateMeasure();
}
ScrollBarVisibility ScrollViewer::VerticalScrollBarVisibility() const { return S(*this)->vVis; }
void ScrollViewer::VerticalScrollBarVisibility(ScrollBarVisibility v) const {
  S(*this)->vVis = v;
  S(*this)->invalidateMeasure();
}
double ScrollViewer::HorizontalOffset() const { return S(*this)->h(); }
double ScrollViewer::VerticalOffset() const { return S(*this)->v(); }
double ScrollViewer::ExtentWidth() const { return S(*this)->extent().Width; }
double ScrollViewer::ExtentHeight() const { return S(*this)->extent().Height; }
double ScrollViewer::ViewportWidth() const { return S(*this)->viewport().Width; }
double ScrollViewer::ViewportHeight() const { return S(*this)->viewport().Height; }
double ScrollViewer::ScrollableWidth() const { return S(*this)->scrollableW(); }
double ScrollViewer::ScrollableHeight() const { return S(*this)->scrollableH(); }
bool ScrollViewer::ChangeView(std::optional<double> horizontalOffset, std::optional<double> verticalOffset,
                              std::optional<float>, bool) const {
  auto* s = S(*this);
  // A missing offset keeps the current one; the zoom and animation arguments are ignored, and the
  // result is always true.
  s->scrollTo(horizontalOffset.value_or(s->h()), verticalOffset.value_or(s->v()));
  return true;
}
event_token ScrollViewer::ViewChanged(
    std::function<void(IInspectable const&, ScrollViewerViewChangedEventArgs const&)> const& h) const {
  return S(*this)->viewChanged.add(h);
}
void ScrollViewer::ViewChanged(event_token const& t) const noexcept { S(*this)->viewChanged.remove(t); }

}  // namespace ui
