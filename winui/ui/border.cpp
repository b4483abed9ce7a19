/*
 * Border lays out at most one child inside the chrome it inherits from ChromeImpl. Its desired
 * size is the child's desired size plus the chrome's size, and the child is arranged in the inner
 * rectangle of the final size. The child is stored as the first and only entry of the element's
 * children list, which the Child setter replaces as a whole.
 */
#include "ui/border.h"

#include "ui/detail/chrome.h"

namespace ui {

namespace detail {

class BorderImpl : public ChromeImpl {
 public:
  std::string_view typeName() const noexcept override { return "Border"; }

  // With no child, the chrome alone is the desired size. For example, a child wanting 100×40
  // inside chrome totalling 24×12 gives 124×52.
  Size measureOverride(Size available) override {
    Size c = chrome();
    if (children().empty()) return c;
    auto& child = children().front();
    child->measure(innerAvailable(available));
    Size d = child->desiredSize();
    return {d.Width + c.Width, d.Height + c.Height};
  }

  // The Border keeps all of finalSize, whatever the child asked for.
  Size arrangeOverride(Size finalSize) override {
    if (!children().empty()) children().front()->arrange(innerRect(finalSize));
    return finalSize;
  }
};

}  // namespace detail

using detail::BorderImpl;

UI_DEFINE_IS_TYPE(Border, BorderImpl)

namespace {
BorderImpl* B(IInspectable const& h) { return detail::impl_of<BorderImpl>(h); }
}  // namespace

Border::Border() : Border(detail::take, std::make_shared<BorderImpl>()) {}

UIElement Border::Child() const {
  auto* b = B(*this);
  if (b->children().empty()) return nullptr;
  return UIElement(detail::take, b->children().front());
}

void Border::Child(UIElement const& v) const {
  auto* b = B(*this);
  // Setting the current child again does nothing, so it is not removed and reinserted.
  if (!b->children().empty() && b->children().front().get() == v.get_impl()) return;
  // Any previous child is removed first; an empty handle leaves the Border without a child.
  b->clearChildren();
  if (v) b->insertChild(0, std::static_pointer_cast<detail::UIElementImpl>(v.get_shared()));
}

Brush Border::Background() const { return B(*this)->background; }
void Border::Background(Brush const& v) const { B(*this)->setBackground(v); }
Brush Border::BorderBrush() const { return B(*this)->borderBrush; }
void Border::BorderBrush(Brush const& v) const { B(*this)->setBorderBrush(v); }
ui::Thickness Border::BorderThickness() const { return B(*this)->borderThickness; }
void Border::BorderThickness(ui::Thickness const& v) const { B(*this)->setBorderThickness(v); }
ui::Thickness Border::Padding() const { return B(*this)->padding; }
void Border::Padding(ui::Thickness const& v) const { B(*this)->setPadding(v); }
ui::CornerRadius Border::CornerRadius() const { return B(*this)->cornerRadius; }
void Border::CornerRadius(ui::CornerRadius const& v) const { B(*this)->setCornerRadius(v); }

}  // namespace ui
