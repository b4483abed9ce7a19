#pragma once
// What an assistive tool (or the self-test) sees of a button: its name and
// its Invoke pattern, which clicks it as a user would.
//
//   ui::ButtonAutomationPeer peer(button);
//   peer.GetPattern(ui::PatternInterface::Invoke).as<ui::IInvokeProvider>().Invoke();
#include "ui/button.h"

namespace ui {

enum class PatternInterface { Invoke = 0 };

// UIA_E_ELEMENTNOTENABLED, raised by Invoke on a disabled button.
inline constexpr int32_t kElementNotEnabled = static_cast<int32_t>(0x80040200);

class IInvokeProvider : public IInspectable {
  UI_HANDLE(IInvokeProvider, IInspectable)
  // Raises the button's Click (and opens its flyout) at once. Fails with
  // kElementNotEnabled when the button or an ancestor is disabled.
  void Invoke() const;
};

class ButtonAutomationPeer : public IInspectable {
  UI_HANDLE(ButtonAutomationPeer, IInspectable)
  explicit ButtonAutomationPeer(Button const& owner);
  // AutomationProperties.Name, else the text content, else the tooltip's
  // text; empty when none of them is text.
  hstring GetName() const;
  bool IsEnabled() const;
  // The Invoke pattern (an IInvokeProvider); empty for another pattern.
  IInspectable GetPattern(PatternInterface pattern) const;
};

}  // namespace ui
