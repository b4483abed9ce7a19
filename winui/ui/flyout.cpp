/*
 * Works out where a flyout box goes next to its target, keeps one list of open flyouts for the
 * whole process, and forwards the public FlyoutBase and Flyout handle calls to FlyoutImpl.
 * placeNear first turns an edge-aligned mode into its plain side plus a fixed coordinate on the
 * other axis. It then takes the preferred side, flips to the opposite side when the box does not
 * fit, clamps the box into the area and rounds. The handles hold no state of their own: each
 * accessor reaches the FlyoutImpl through F, and that object holds the target, placement, content
 * and the three event lists.
 */
#include "ui/flyout.h"

#include "ui/detail/flyout_impl.h"

#include <optional>

namespace ui {

namespace detail {

namespace {
// Distance in layout units between the target's edge and the flyout's edge.
constexpr double kGap = 4;
}  // namespace

// d is the flyout's size, avail the area it must stay in, and t the target rectangle in the same
// coordinates; the result always has size d. Example, Top with t {100,50,40,20} and d {80,30}:
// top() is 50-4-30 = 16, which is at least 0, so y = 16, and x = 100+20-40 = 80.
Rect placeNear(Size d, Size avail, Rect t, FlyoutPlacementMode mode) {
  // Edge-aligned modes: the side as the plain mode, one edge lined up with
  // the target's.
  using M = FlyoutPlacementMode;
  // Set only by the edge-aligned modes. They replace the centred coordinate after the side is
  // chosen; for example RightEdgeAligned puts the box's right edge on t.X + t.Width.
  std::optional<double> alignX, alignY;
  switch (mode) {
    case M::TopEdgeAlignedLeft: mode = M::Top, alignX = t.X; break;
    case M::TopEdgeAlignedRight: mode = M::Top, alignX = t.X + t.Width - d.Width; break;
    case M::BottomEdgeAlignedLeft: mode = M::Bottom, alignX = t.X; break;
    case M::BottomEdgeAlignedRight: mode = M::Bottom, alignX = t.X + t.Width - d.Width; break;
    case M::LeftEdgeAlignedTop: mode = M::Left, alignY = t.Y; break;
    case M::LeftEdgeAlignedBottom: mode = M::Left, alignY = t.Y + t.Height - d.Height; break;
    case M::RightEdgeAlignedTop: mode = M::Right, alignY = t.Y; break;
    case M::RightEdgeAlignedBottom: mode = M::Right, alignY = t.Y + t.Height - d.Height; break;
    default: break;
  }
  double x = 0, y = 0;
  auto top = [&] { return t.Y - kGap - d.Height; };
  auto bottom = [&] { return t.Y + t.Height + kGap; };
  auto left = [&] { return t.X - kGap - d.Width; };
  auto right = [&] { return t.X + t.Width + kGap; };
  // Coordinates that centre the box on the target's centre, used along the axis that runs parallel
  // to the chosen side.
  double cx = t.X + t.Width / 2 - d.Width / 2, cy = t.Y + t.Height / 2 - d.Height / 2;
  switch (mode) {
    case FlyoutPlacementMode::Top:
    case FlyoutPlacementMode::Auto:
      x = cx;
      // Top, and Auto with it, stays above when the box fits above or when below would overflow
      // too; it flips below only when above goes past 0 and below fits.
      y = top() >= 0 || bottom() + d.Height > avail.Height ? top() : bottom();
      break;
    case FlyoutPlacementMode::Bottom:
      x = cx;
      // Bottom mirrors Top: it stays below unless below overflows the area and above fits.
      y = bottom() + d.Height <= avail.Height || top() < 0 ? bottom() : top();
      break;
    case FlyoutPlacementMode::Left:
      y = cy;
      // Left and Right follow the same flip rule along x.
      x = left() >= 0 || right() + d.Width > avail.Width ? left() : right();
      break;
    case FlyoutPlacementMode::Right:
      y = cy;
      x = right() + d.Width <= avail.Width || left() < 0 ? right() : left();
      break;
    case FlyoutPlacementMode::Full:
      // Full ignores the target and centres the box in the whole area.
      x = (avail.Width - d.Width) / 2;
      y = (avail.Height - d.Height) / 2;
      break;
    default: break;
  }
  if (alignX) x = *alignX;
  if (alignY) y = *alignY;
  // The upper bound is max(0, avail - size), so a box bigger than the area pins to 0 and
  // std::clamp never gets a high bound below its low one.
  x = std::clamp(x, 0.0, std::max(0.0, avail.Width - d.Width));
  y = std::clamp(y, 0.0, std::max(0.0, avail.Height - d.Height));
  // Only the position is rounded; the size passes through unchanged.
  return {std::round(x), std::round(y), d.Width, d.Height};
}

// Created on first use. The entries are weak, so a listed flyout can still be destroyed, and any
// entry may have expired when read.
std::vector<std::weak_ptr<Object>>& openFlyouts() {
  static std::vector<std::weak_ptr<Object>> open;
  return open;
}

}  // namespace detail

using detail::FlyoutImpl;

UI_DEFINE_IS_TYPE(FlyoutBase, FlyoutImpl)
bool Flyout::is_type(detail::Object const* o) noexcept {
  // Narrower than the FlyoutBase check: the object must be a FlyoutImpl whose typeName() is
  // exactly "Flyout".
  auto* f = dynamic_cast<FlyoutImpl const*>(o);
  return f && f->typeName() == "Flyout";
}

namespace {
FlyoutImpl* F(IInspectable const& h) { return detail::impl_of<FlyoutImpl>(h); }
}  // namespace

void FlyoutBase::ShowAt(FrameworkElement const& target) const { F(*this)->showAt(target); }
void FlyoutBase::Hide() const { F(*this)->hide(); }
bool FlyoutBase::IsOpen() const { return F(*this)->isOpen(); }
FrameworkElement FlyoutBase::Target() const {
  // The target is held weakly, so this gives a null handle once the target element has been
  // destroyed.
  auto t = F(*this)->target.lock();
  return t ? FrameworkElement(detail::take, t) : FrameworkElement(nullptr);
}
FlyoutPlacementMode FlyoutBase::Placement() const { return F(*this)->placement; }
// Only stores the mode; nothing is repositioned here.
void FlyoutBase::Placement(FlyoutPlacementMode v) const { F(*this)->placement = v; }
event_token FlyoutBase::Opening(std::function<void(IInspectable const&, IInspectable const&)> const& h) const {
  return F(*this)->opening.add(h);
}
void FlyoutBase::Opening(event_token const& t) const noexcept { F(*this)->opening.remove(t); }
event_token FlyoutBase::Opened(std::function<void(IInspectable const&, IInspectable const&)> const& h) const {
  return F(*this)->opened.add(h);
}
void FlyoutBase::Opened(event_token const& t) const noexcept { F(*this)->opened.remove(t); }
event_token FlyoutBase::Closed(std::function<void(IInspectable const&, IInspectable const&)> const& h) const {
  return F(*this)->closed.add(h);
}
void FlyoutBase::Closed(event_token const& t) const noexcept { F(*this)->closed.remove(t); }

Flyout::Flyout() : Flyout(detail::take, std::make_shared<FlyoutImpl>()) {}
UIElement Flyout::Content() const { return F(*this)->content; }
// Goes through setContent instead of plain assignment, unlike the reader above it.
void Flyout::Content(UIElement const& v) const { F(*this)->setContent(v); }
Style Flyout::FlyoutPresenterStyle() const { return F(*this)->presenterStyle; }
void Flyout::FlyoutPresenterStyle(Style const& v) const { F(*this)->setPresenterStyle(v); }

}  // namespace ui
