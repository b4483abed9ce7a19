/*
 * Exposes a Button to automation clients. The peer keeps its owner button and answers the name,
 * the enabled state and the Invoke pattern from it. GetPattern returns an IInvokeProvider built on
 * this same implementation object, so Invoke reaches the same owner. Invoke goes through the
 * button's own onClick rather than raising Click directly.
 */
#include "ui/automation_peer.h"

#include "ui/detail/button_impl.h"
#include "ui/framework_element.h"
#include "ui/text_block.h"

namespace ui {

namespace detail {

class ButtonAutomationPeerImpl : public Object {
 public:
  std::string_view typeName() const noexcept override { return "ButtonAutomationPeer"; }
  // Set once by the constructor, which throws on an empty handle, so the other methods use it
  // without a check.
  Button owner{nullptr};
};

}  // namespace detail

using detail::ButtonAutomationPeerImpl;

UI_DEFINE_IS_TYPE(ButtonAutomationPeer, ButtonAutomationPeerImpl)
UI_DEFINE_IS_TYPE(IInvokeProvider, ButtonAutomationPeerImpl)

namespace {

ButtonAutomationPeerImpl* P(IInspectable const& h) { return detail::impl_of<ButtonAutomationPeerImpl>(h); }

// Text usable as a name: a boxed string as it is, or a TextBlock's Text. Anything else, or an
// empty handle, gives an empty string, so GetName moves on to its next source.
hstring textOf(IInspectable const& value) {
  if (!value) return {};
  if (auto const* boxed = dynamic_cast<detail::Boxed<hstring> const*>(value.get_impl())) return boxed->value;
  if (auto text = value.try_as<TextBlock>()) return text.Text();
  return {};
}

}  // namespace

ButtonAutomationPeer::ButtonAutomationPeer(Button const& owner)
    : ButtonAutomationPeer(detail::take, std::make_shared<ButtonAutomationPeerImpl>()) {
  if (!owner) throw hresult_invalid_argument();
  P(*this)->owner = owner;
}

// Each later source is tried only while the result is still empty. For example, a button with no
// automation name and a TextBlock reading "Save" as content is named "Save", and its tooltip is
// not read.
hstring ButtonAutomationPeer::GetName() const {
  Button const& b = P(*this)->owner;
  hstring name = AutomationProperties::GetName(b);
  if (name.empty()) name = textOf(b.Content());
  if (name.empty()) name = textOf(ToolTipService::GetToolTip(b));
  return name;
}

bool ButtonAutomationPeer::IsEnabled() const {
  return detail::impl_of<detail::ButtonBaseImpl>(P(*this)->owner)->effectiveEnabled();
}

IInspectable ButtonAutomationPeer::GetPattern(PatternInterface pattern) const {
  if (pattern != PatternInterface::Invoke) return nullptr;
  // The provider wraps this peer's own shared implementation, so its Invoke reads the same owner.
  return IInvokeProvider(detail::take, get_shared());
}

void IInvokeProvider::Invoke() const {
  auto* button = detail::impl_of<detail::ButtonBaseImpl>(P(*this)->owner);
  if (!button->effectiveEnabled()) throw hresult_error(kElementNotEnabled, u"The element is not enabled.");
  button->onClick();
}

}  // namespace ui
