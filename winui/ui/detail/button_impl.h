/*
 * Declares the button classes. ButtonBaseImpl takes pointer and keyboard input for every button,
 * and each subclass overrides the virtual onClick to add its own reaction to a click.
 */
#pragma once
// Buttons: pointer and keyboard clicks, hover and press states.
#include "ui/detail/control_impl.h"

namespace ui::detail {

class ButtonBaseImpl : public ContentControlImpl {
 public:
  // Every button reports focusable() as true, so the focus policy is set as soon as the object
  // exists. A virtual call here resolves to this class's override.
  ButtonBaseImpl() { updateFocusPolicy(); }
  bool focusable() const noexcept override { return true; }

  Event<IInspectable const&, RoutedEventArgs const&> click;

  void mousePress(QMouseEvent* e) override;
  void mouseRelease(QMouseEvent* e) override;
  void mouseMove(QMouseEvent* e) override;
  void keyPress(QKeyEvent* e) override;
  void keyRelease(QKeyEvent* e) override;

  // A click by pointer, keyboard or code.
  virtual void onClick();
  void raiseClick();
};

class ButtonImpl : public ButtonBaseImpl {
 public:
  ButtonImpl();
  std::string_view typeName() const noexcept override { return "Button"; }
  IInspectable flyout{nullptr};
  void onClick() override;
  void paint(QPainter& p) override;
};

class ToggleButtonImpl : public ButtonBaseImpl {
 public:
  // An empty value is the third state, reported through indeterminateEvent; true and false pair
  // with checkedEvent and uncheckedEvent.
  std::optional<bool> checked = false;
  bool threeState = false;
  Event<IInspectable const&, RoutedEventArgs const&> checkedEvent;
  Event<IInspectable const&, RoutedEventArgs const&> uncheckedEvent;
  Event<IInspectable const&, RoutedEventArgs const&> indeterminateEvent;
  void setChecked(std::optional<bool> v);
  void onClick() override;
};

class CheckBoxImpl : public ToggleButtonImpl {
 public:
  CheckBoxImpl();
  std::string_view typeName() const noexcept override { return "CheckBox"; }
  void paint(QPainter& p) override;

 protected:
  // Keeps 28 units on the left for the box this class paints, so the content starts beside it
  // rather than under it.
  Thickness contentInset() const noexcept override { return {28, 0, 0, 0}; }
};

}  // namespace ui::detail
