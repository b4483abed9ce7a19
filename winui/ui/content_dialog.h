#pragma once
// ContentDialog: a modal dialog drawn over its window's content (no nested
// event loop). ShowAsync returns at once; the operation completes, from the
// event loop, when the dialog closes. As in WinUI only one dialog may be open
// at a time: a second ShowAsync fails with E_ASYNC_OPERATION_NOT_STARTED.
#include "ui/async.h"
#include "ui/control.h"
#include "ui/window.h"

namespace ui {

enum class ContentDialogResult { None, Primary, Secondary };
enum class ContentDialogButton { None, Primary, Secondary, Close };

class ContentDialogButtonClickEventArgs {
 public:
  bool Cancel() const { return cancel_; }
  void Cancel(bool v) const { cancel_ = v; }

 private:
  mutable bool cancel_ = false;
};

class ContentDialogClosingEventArgs {
 public:
  explicit ContentDialogClosingEventArgs(ContentDialogResult r) : result_(r) {}
  ContentDialogResult Result() const { return result_; }
  bool Cancel() const { return cancel_; }
  void Cancel(bool v) const { cancel_ = v; }

 private:
  ContentDialogResult result_;
  mutable bool cancel_ = false;
};

class ContentDialogClosedEventArgs {
 public:
  explicit ContentDialogClosedEventArgs(ContentDialogResult r) : result_(r) {}
  ContentDialogResult Result() const { return result_; }

 private:
  ContentDialogResult result_;
};

using ContentDialogButtonClickHandler = std::function<void(IInspectable const&, ContentDialogButtonClickEventArgs const&)>;

class ContentDialog : public ContentControl {
  UI_HANDLE(ContentDialog, ContentControl)
  ContentDialog();

  IInspectable Title() const;
  void Title(IInspectable const& v) const;
  hstring PrimaryButtonText() const;
  void PrimaryButtonText(hstring_view v) const;
  hstring SecondaryButtonText() const;
  void SecondaryButtonText(hstring_view v) const;
  hstring CloseButtonText() const;
  void CloseButtonText(hstring_view v) const;
  ContentDialogButton DefaultButton() const;
  void DefaultButton(ContentDialogButton v) const;
  bool IsPrimaryButtonEnabled() const;
  void IsPrimaryButtonEnabled(bool v) const;
  bool IsSecondaryButtonEnabled() const;
  void IsSecondaryButtonEnabled(bool v) const;
  // The window's root the dialog appears in; required before ShowAsync.
  ui::XamlRoot XamlRoot() const;
  void XamlRoot(ui::XamlRoot const& v) const;

  IAsyncOperation<ContentDialogResult> ShowAsync() const;
  // Closes the dialog with the result None.
  void Hide() const;

  event_token PrimaryButtonClick(ContentDialogButtonClickHandler const& h) const;
  void PrimaryButtonClick(event_token const& t) const noexcept;
  event_token SecondaryButtonClick(ContentDialogButtonClickHandler const& h) const;
  void SecondaryButtonClick(event_token const& t) const noexcept;
  event_token CloseButtonClick(ContentDialogButtonClickHandler const& h) const;
  void CloseButtonClick(event_token const& t) const noexcept;
  event_token Opened(std::function<void(IInspectable const&, IInspectable const&)> const& h) const;
  void Opened(event_token const& t) const noexcept;
  event_token Closing(std::function<void(IInspectable const&, ContentDialogClosingEventArgs const&)> const& h) const;
  void Closing(event_token const& t) const noexcept;
  event_token Closed(std::function<void(IInspectable const&, ContentDialogClosedEventArgs const&)> const& h) const;
  void Closed(event_token const& t) const noexcept;

  // Whether a dialog is open on the UI thread, and an event raised from the
  // event loop when one opens (true) and when it has closed (false), so that
  // work which must not pop up over a dialog can wait for it.
  static bool IsAnyOpen();
  static event_token AnyOpenChanged(std::function<void(bool open)> const& h);
  static void AnyOpenChanged(event_token const& t) noexcept;
};

}  // namespace ui
