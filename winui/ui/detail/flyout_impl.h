/*
 * Shows a bordered, vertically scrolling presenter in a light-dismiss popup layer of the target's
 * window, placed beside the target. showAt closes this flyout and every other open flyout of the
 * same window, raises opening synchronously, opens the layer, records itself in the shared
 * openFlyouts list, and wires the layer's placement, dismiss and destroyed callbacks through weak
 * pointers so that a destroyed flyout is never touched. Both hide and the layer's destroyed
 * callback end in afterClose, which drops the list entry and posts closed. opened is posted too,
 * and only raised if the flyout is still open when it runs.
 */
#pragma once
// The object behind Flyout and MenuFlyout: a presenter shown in a light-
// dismiss popup layer of the target's window, placed next to the target.
#include "ui/border.h"
#include "ui/detail/window_impl.h"
#include "ui/flyout.h"
#include "ui/scroll_viewer.h"

namespace ui::detail {

Rect placeNear(Size d, Size avail, Rect t, FlyoutPlacementMode mode);
std::vector<std::weak_ptr<Object>>& openFlyouts();

class FlyoutImpl : public DependencyObjectImpl {
 public:
  // Content sits in the scroller and the scroller in the presenter, so content taller than the
  // presenter's maximum height scrolls.
  FlyoutImpl() {
    presenterDefaults();
    scroller_.VerticalScrollBarVisibility(ScrollBarVisibility::Auto);
    presenter_.Child(scroller_);
  }
  void presenterDefaults() {
    presenter_.Width(kAuto);
    presenter_.Height(kAuto);
    presenter_.MinWidth(0);
    presenter_.MinHeight(0);
    presenter_.Margin({});
    presenter_.Background(SolidColorBrush(Color{0xFF, 0x2C, 0x2C, 0x2C}));
    presenter_.BorderBrush(SolidColorBrush(Color{0x1F, 0xFF, 0xFF, 0xFF}));
    presenter_.BorderThickness({1, 1, 1, 1});
    presenter_.CornerRadius({8, 8, 8, 8});
    presenter_.Padding({16, 15, 16, 17});
    presenter_.MaxWidth(456);
    presenter_.MaxHeight(758);
  }
  Style presenterStyle{nullptr};
  // Defaults come back first so values a previous style set do not survive into the new one; a
  // null style leaves just the defaults.
  void setPresenterStyle(Style const& s) {
    presenterDefaults();
    presenterStyle = s;
    if (s) applyStyle(s, presenter_);
  }
  // While destroying, weak_from_this is already expired, so afterClose removes the list entry but
  // posts no closed event.
  ~FlyoutImpl() override { hide(); }
  std::string_view typeName() const noexcept override { return "Flyout"; }
  Border& presenter() noexcept { return presenter_; }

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
    // Iterates over a copy because hiding another flyout erases its entry from openFlyouts.
    for (auto& w : std::vector<std::weak_ptr<Object>>(openFlyouts()))
      if (auto other = std::static_pointer_cast<FlyoutImpl>(w.lock()); other && other->window_ == win) other->hide();
    target = targetImpl;
    window_ = win;
    // opening runs before the layer exists, so isOpen is still false inside its handlers.
    IInspectable h(take, shared_from_this());
    opening(h, IInspectable(nullptr));
    layer_ = win->openPopup(PopupKind::LightDismiss, std::static_pointer_cast<UIElementImpl>(presenter_.get_shared()));
    openFlyouts().push_back(weak_from_this());
    PopupLayer* layer = layer_;
    std::weak_ptr<Object> weak = weak_from_this();
    // Recomputed on each layout pass from the target's current origin and size; when the flyout or
    // target is gone the presenter sits at the root's origin.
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
    // The layer comparison ignores a late callback from an earlier layer after a reopen; because
    // hide clears layer_ before closePopup, afterClose also runs only once per close.
    layer_->destroyed = [weak, layer] {
      if (auto self = std::static_pointer_cast<FlyoutImpl>(weak.lock()); self && self->layer_ == layer) {
        self->layer_ = nullptr;
        self->afterClose();
      }
    };
    layer_->root->runPass();
    layer_->overlay->setFocus(Qt::OtherFocusReason);
    // Skipped when the flyout closed or died before the posted call runs.
    postToUi([weak] {
      if (auto self = std::static_pointer_cast<FlyoutImpl>(weak.lock()); self && self->layer_)
        self->opened(IInspectable(take, self), IInspectable(nullptr));
    });
  }

  void hide() {
    if (!layer_) return;
    // Clearing layer_ first makes a reentrant hide return early.
    PopupLayer* layer = layer_;
    layer_ = nullptr;
    window_->closePopup(layer);
    afterClose();
  }

  bool isOpen() const noexcept { return layer_ != nullptr; }

 private:
  // Also prunes entries whose flyouts are gone.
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

 protected:
  // Non-null exactly while open; window_ keeps the last window after closing.
  PopupLayer* layer_ = nullptr;
  WindowImpl* window_ = nullptr;
};


}  // namespace ui::detail
