// The support centre's two dialogs: a new ticket, and one ticket read-only.
#include <algorithm>
#include <memory>

#include "account/account.h"
#include "account/support_centre.h"
#include "account/support_text.h"
#include "common.h"

namespace nativeui {

// Takes the window's width less 120, kept between 320 and the given limit. A 1000-wide window
// gives 880, which becomes 560 for the new-ticket dialog; a 400-wide window gives 280, which is
// raised to 320. std::clamp needs the limit to be at least 320; both callers pass 560 or 620.
double SupportCentre::dialogWidth(double most) const {
  return std::clamp(window_.root.ActualWidth() - 120, 320.0, most);
}

// Tying the dialog to the window's XamlRoot makes it show over this window. The caller sets the
// buttons and then shows it.
ui::ContentDialog SupportCentre::newDialog(std::u16string_view title, ui::UIElement const& content) {
  ui::ContentDialog dialog;
  dialog.XamlRoot(window_.root.XamlRoot());
  dialog.RequestedTheme(ui::ElementTheme::Dark);
  dialog.Title(ui::box_value(std::u16string(title)));
  dialog.Content(content);
  return dialog;
}

// Runs as a coroutine, so the fields captured by the click handler live on while the dialog is
// awaited. The subject is limited to 120 characters and the message to 4000.
ui::fire_and_forget SupportCentre::runNewTicket() {
  ui::TextBox subject;
  subject.Header(ui::box_value(u"Konu"));
  subject.MaxLength(120);
  subject.PlaceholderText(u"Kısaca ne konuda yardıma ihtiyacınız var?");
  ui::TextBox message;
  message.Header(ui::box_value(u"Talebiniz"));
  message.MaxLength(4000);
  message.AcceptsReturn(true);
  message.TextWrapping(ui::TextWrapping::Wrap);
  message.MinHeight(170);
  message.PlaceholderText(u"Sorunu ve beklediğiniz sonucu ayrıntılı olarak açıklayın.");
  auto error = makeText(u"", 12, false, true);
  auto content = makeStack({subject, message, error}, false);
  content.Width(dialogWidth(560));

  auto dialog = newDialog(u"Yeni destek talebi", content);
  dialog.PrimaryButtonText(u"Talebi gönder");
  dialog.CloseButtonText(u"Vazgeç");
  dialog.DefaultButton(ui::ContentDialogButton::Primary);
  dialog.PrimaryButtonClick([this, subject, message, error](auto&&, ui::ContentDialogButtonClickEventArgs const& e) {
    if (subject.Text().empty() || message.Text().empty()) {
      // Cancelling keeps the dialog open with the typed text, so the error line can explain why.
      e.Cancel(true);
      error.Text(kFieldsRequired);
      (subject.Text().empty() ? subject : message).Focus(ui::FocusState::Programmatic);
      return;
    }
    // Closing now would drop the ticket: the one account request in
    // flight turns every other away.
    if (account_.accountBusy) {
      e.Cancel(true);
      error.Text(kBusyText);
    }
  });
  // Sent for the account it was typed for, or not at all.
  auto const generation = account_.accountGeneration;
  // Recorded so that accountChanged can find and hide this dialog.
  openDialog_ = dialog;
  auto const result = co_await dialog.ShowAsync();
  // Cleared only if it is still this dialog; accountChanged has already emptied it when it hid the
  // dialog.
  if (openDialog_ == dialog) openDialog_ = nullptr;
  if (result != ui::ContentDialogResult::Primary || window_.closing.load() ||
      account_.accountGeneration != generation)
    co_return;
  // The draft is kept on the account; takeState empties it when the account key changes.
  account_.supportDraft = {subject.Text(), message.Text()};
  account_.accountStatusText = nullptr;
  account_.accountActionButton = nullptr;
  // Only the subject and the message go with the "support" request.
  account_.send({{"action", "support"}, {"subject", toUtf8(subject.Text())}, {"message", toUtf8(message.Text())}});
}

// The ticket is taken by value so it outlives the row or click that asked for it. A ticket with no
// reply shows kAwaitingReply in place of the answer.
ui::fire_and_forget SupportCentre::runTicket(nlohmann::json ticket) {
  auto const reply = textOf(ticket, "reply");
  auto description = makeStack({makeText(u"Talebiniz", 12, true, true), makeText(textOf(ticket, "message"), 14, false, false)},
                               false);
  auto answer = makeStack({makeText(u"Destek yanıtı", 12, true, true),
                           makeText(reply.empty() ? std::u16string(kAwaitingReply) : reply, 14, false, false)},
                          false);
  auto content = makeStack({ticketStatusBadge(ticketState(ticket)), makeText(textOf(ticket, "subject"), 20, true, false),
                            makeText(u"Talep no: #" + textOf(ticket, "id"), 12, false, true), makeCard(description, 16),
                            makeCard(answer, 16)},
                           false);
  content.Width(dialogWidth(620));
  auto dialog = newDialog(u"Destek talebi", content);
  dialog.CloseButtonText(u"Kapat");
  // The same tracking as for a new ticket; the result is ignored because the only button is Kapat.
  openDialog_ = dialog;
  co_await dialog.ShowAsync();
  if (openDialog_ == dialog) openDialog_ = nullptr;
}

void SupportCentre::createTicket() {
  if (window_.closing.load()) return;
  // As the page's entry: a ticket needs an account to go to.
  if (!account_.signedIn && !window_.testMode) {
    // Signed out, the account panel opens instead of the dialog; test mode skips this check.
    account_.show(false);
    return;
  }
  runNewTicket();
}

void SupportCentre::showTicket(nlohmann::json ticket) {
  if (window_.closing.load()) return;
  runTicket(std::move(ticket));
}

}  // namespace nativeui
