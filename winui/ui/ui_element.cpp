#include "ui/ui_element.h"

#include "ui/detail/element.h"
#include "ui/detail/layout_root.h"
#include "ui/detail/window_impl.h"
#include "ui/window.h"

namespace ui {

using detail::UIElementImpl;

UI_DEFINE_IS_TYPE(UIElement, UIElementImpl)

namespace {
UIElementImpl* E(UIElement const& h) { return detail::impl_of<UIElementImpl>(h); }
}  // namespace

ui::Visibility UIElement::Visibility() const { return E(*this)->visibility; }
void UIElement::Visibility(ui::Visibility v) const { E(*this)->setVisibility(v); }
double UIElement::Opacity() const { return E(*this)->opacity; }
void UIElement::Opacity(double v) const { E(*this)->setOpacity(v); }
bool UIElement::IsHitTestVisible() const { return E(*this)->hitTestVisible; }
void UIElement::IsHitTestVisible(bool v) const { E(*this)->setHitTestVisible(v); }

Size UIElement::DesiredSize() const { return E(*this)->desiredSize(); }
Size UIElement::RenderSize() const { return E(*this)->renderSize(); }
void UIElement::Measure(Size available) const { E(*this)->measure(available); }
void UIElement::Arrange(Rect finalRect) const { E(*this)->arrange(finalRect); }
void UIElement::InvalidateMeasure() const { E(*this)->invalidateMeasure(); }
void UIElement::InvalidateArrange() const { E(*this)->invalidateArrange(); }

void UIElement::UpdateLayout() const {
  if (auto* root = E(*this)->root()) root->runPass();
}

GeneralTransform UIElement::TransformToVisual(UIElement const& visual) const {
  Point a = E(*this)->originInRoot();
  if (!visual) return GeneralTransform(a);
  Point b = E(visual)->originInRoot();
  return GeneralTransform({a.X - b.X, a.Y - b.Y});
}

ui::XamlRoot UIElement::XamlRoot() const {
  auto* w = E(*this)->window();
  if (!w) return nullptr;
  return ui::XamlRoot(detail::take, w->xamlRoot);
}

bool UIElement::Focus(FocusState) const {
  auto* e = E(*this);
  if (!e->effectiveEnabled() || e->isCollapsed()) return false;
  QWidget* target = e->focusTarget();
  if (!target) return false;
  target->setFocus(Qt::OtherFocusReason);
  return true;
}

event_token UIElement::KeyDown(KeyEventHandler const& h) const { return E(*this)->keyDown.add(h); }
void UIElement::KeyDown(event_token const& t) const noexcept { E(*this)->keyDown.remove(t); }
event_token UIElement::KeyUp(KeyEventHandler const& h) const { return E(*this)->keyUp.add(h); }
void UIElement::KeyUp(event_token const& t) const noexcept { E(*this)->keyUp.remove(t); }

}  // namespace ui
