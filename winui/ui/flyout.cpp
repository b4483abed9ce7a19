#include "ui/flyout.h"

#include "ui/border.h"
#include "ui/detail/window_impl.h"
#include "ui/scroll_viewer.h"

namespace ui {

namespace detail {

namespace {

constexpr double kGap = 4;

Rect placeNear(Size d, Size avail, Rect t, FlyoutPlacementMode mode) {
  double x = 0, y = 0;
  auto top = [&] { return t.Y - kGap - d.Height; };
  auto bottom = [&] { return t.Y + t.Height + kGap; };
  auto left = [&] { return t.X - kGap - d.Width; };
  auto right = [&] { return t.X + t.Width + kGap; };
  double cx = t.X + t.Width / 2 - d.Width / 2, cy = t.Y + t.Height / 2 - d.Height / 2;
  switch (mode) {
    case FlyoutPlacementMode::Top:
    case FlyoutPlacementMode::Auto:
      x = cx;
      y = top() >= 0 || bottom() + d.Height > avail.Height ? top() : bottom();
      break;
    case FlyoutPlacementMode::Bottom:
      x = cx;
      y = bottom() + d.Height <= avail.Height || top() < 0 ? bottom() : top();
      break;
    case FlyoutPlacementMode::Left:
      y = cy;
      x = left() >= 0 || right() + d.Width > avail.Width ? left() : right();
      break;
    case FlyoutPlacementMode::Right:
      y = cy;
      x = right() + d.Width <= avail.Width || left() < 0 ? right() : left();
      break;
    case FlyoutPlacementMode::Full:
      x = (avail.Width - d.Width) / 2;
      y = (avail.Height - d.Height) / 2;
      break;
  }
  x = std::clamp(x, 0.0, std::max(0.0, avail.Width - d.Width));
  y = std::clamp(y, 0.0, std::max(0.0, avail.Height - d.Height));
  return {std::round(x), std::round(y), d.Width, d.Height};
}

std::vector<std::weak_ptr<Object>>& openFlyouts() {
  static std::vector<std::weak_ptr<Object>> open;
  return open;
}

}  // namespace

class FlyoutImpl : public DependencyObjectImpl {
 public:
  FlyoutImpl() {
    presenter_.Background(SolidColorBrush(Color{0xFF, 0x2C, 0x2C, 0x2C}));
    presenter_.BorderBrush(SolidColorBrush(Color{0x1F, 0xFF, 0xFF, 0xFF}));
    presenter_.BorderThickness({1, 1, 1, 1});
    presenter_.CornerRadius({8, 8, 8, 8});
    presenter_.Padding({16, 15, 16, 17});
    presenter_.MaxWidth(456);
    presenter_.MaxHeight(758);
    scroller_.VerticalScrollBarVisibility(ScrollBarVisibility::Auto);
    presenter_.Child(scroller_);
  }
  ~FlyoutImpl() override { hide(); }
  std::string_view typeName() const noexcept override { return "Flyout"; }

  UIElement content{nullptr};
  FlyoutPlacementMode placement = FlyoutPlacementMode::Top;
  std::weak_ptr<Object> target;
  Event<IInspectable const&, IInspectable const&> opening, opened, closed;

  void setContent(UIElement const& c) {
    content = c;
    scroller_.Content(c);
  }

  void showAt(FrameworkElement const& t) {
    auto targetImpl = std::static_pointer_cast<UIElementImpl>(t.get_shared());
    WindowImpl* win = targetImpl ? targetImpl->window() : nullptr;
    if (!win) throw hresult_invalid_argument(u"The flyout's target is not shown in a window.");
    hide();
    for (auto& w : std::vector<std::weak_ptr<Object>>(openFlyouts()))
      if (auto other = std::static_pointer_cast<FlyoutImpl>(w.lock()); other && other->window_ == win) other->hide();
    target = targetImpl;
    window_ = win;
    IInspectable h(take, shared_from_this());
    opening(h, IInspectable(nullptr));
    layer_ = win->openPopup(PopupKind::LightDismiss, std::static_pointer_cast<UIElementImpl>(presenter_.get_shared()));
    openFlyouts().push_back(weak_from_this());
    PopupLayer* layer = layer_;
    std::weak_ptr<Object> weak = weak_from_this();
    layer_->root->placement = [weak](Size d, Size avail) {
      auto self = std::static_pointer_cast<FlyoutImpl>(weak.lock());
      auto t = self ? std::static_pointer_cast<UIElementImpl>(self->target.lock()) : nullptr;
      if (!t) return Rect{0, 0, d.Width, d.Height};
      Point o = t->originInRoot();
      Size s = t->renderSize();
      return placeNear(d, avail, {o.X, o.Y, s.Width, s.Height}, self->placement);
    };
    layer_->dismiss = [weak] {
      if (auto self = std::static_pointer_cast<FlyoutImpl>(weak.lock())) self->hide();
    };
    layer_->destroyed = [weak, layer] {
      if (auto self = std::static_pointer_cast<FlyoutImpl>(weak.lock()); self && self->layer_ == layer) {
        self->layer_ = nullptr;
        self->afterClose();
      }
    };
    layer_->root->runPass();
    layer_->overlay->setFocus(Qt::OtherFocusReason);
    postToUi([weak] {
      if (auto self = std::static_pointer_cast<FlyoutImpl>(weak.lock()); self && self->layer_)
        self->opened(IInspectable(take, self), IInspectable(nullptr));
    });
  }

  void hide() {
    if (!layer_) return;
    PopupLayer* layer = layer_;
    layer_ = nullptr;
    window_->closePopup(layer);
    afterClose();
  }

  bool isOpen() const noexcept { return layer_ != nullptr; }

 private:
  void afterClose() {
    std::erase_if(openFlyouts(), [this](auto const& w) {
      auto p = w.lock();
      return !p || p.get() == this;
    });
    std::weak_ptr<Object> weak = weak_from_this();
    if (weak.expired()) return;
    postToUi([weak] {
      if (auto self = weak.lock()) static_cast<FlyoutImpl*>(self.get())->closed(IInspectable(take, self), IInspectable(nullptr));
    });
  }

  Border presenter_;
  ScrollViewer scroller_;
  PopupLayer* layer_ = nullptr;
  WindowImpl* window_ = nullptr;
};

}  // namespace detail

using detail::FlyoutImpl;

UI_DEFINE_IS_TYPE(FlyoutBase, FlyoutImpl)
UI_DEFINE_IS_TYPE(Flyout, FlyoutImpl)

namespace {
FlyoutImpl* F(IInspectable const& h) { return detail::impl_of<FlyoutImpl>(h); }
}  // namespace

void FlyoutBase::ShowAt(FrameworkElement const& target) const { F(*this)->showAt(target); }
void FlyoutBase::Hide() const { F(*this)->hide(); }
bool FlyoutBase::IsOpen() const { return F(*this)->isOpen(); }
FrameworkElement FlyoutBase::Target() const {
  auto t = F(*this)->target.lock();
  return t ? FrameworkElement(detail::take, t) : FrameworkElement(nullptr);
}
FlyoutPlacementMode FlyoutBase::Placement() const { return F(*this)->placement; }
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
void Flyout::Content(UIElement const& v) const { F(*this)->setContent(v); }

}  // namespace ui
