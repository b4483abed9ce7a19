#pragma once
// InfoBar: a bar across the page with a title, a message and a severity
// colour. A closed bar (IsOpen false) takes no space; with IsClosable the
// bar has a close button, which closes it and raises Closed.
#include "ui/control.h"

namespace ui {

enum class InfoBarSeverity { Informational, Success, Warning, Error };
enum class InfoBarCloseReason { CloseButton, Programmatic };

class InfoBarClosedEventArgs {
 public:
  explicit InfoBarClosedEventArgs(InfoBarCloseReason reason) noexcept : reason_(reason) {}
  InfoBarCloseReason Reason() const noexcept { return reason_; }

 private:
  InfoBarCloseReason reason_;
};

using InfoBarClosedEventHandler = std::function<void(IInspectable const&, InfoBarClosedEventArgs const&)>;

class InfoBar : public Control {
  UI_HANDLE(InfoBar, Control)
  InfoBar();
  hstring Title() const;
  void Title(hstring const& v) const;
  hstring Message() const;
  void Message(hstring const& v) const;
  InfoBarSeverity Severity() const;
  void Severity(InfoBarSeverity v) const;
  bool IsOpen() const;
  void IsOpen(bool v) const;
  bool IsClosable() const;
  void IsClosable(bool v) const;
  // Raised once each time an open bar closes, by its close button or by code.
  event_token Closed(InfoBarClosedEventHandler const& h) const;
  void Closed(event_token const& t) const noexcept;
};

}  // namespace ui
