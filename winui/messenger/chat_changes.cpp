// Changing a conversation from the messenger page: deleting the selected
// messages for everyone or for oneself, and forwarding one message to
// another contact. Each asks first, then runs on a background job.
#include "common.h"
#include "messenger/chat.h"
#include "messenger/chat_service.h"
#include "messenger/directory.h"

namespace nativeui {

using messenger::flag;
using messenger::list;
using messenger::text;

// Without a selection there is nothing to ask about, and the dialog needs the page's XAML root, so
// a page without a window does nothing.
ui::fire_and_forget Chat::deleteSelectedMessages() {
  auto const root = page.pageRoot();
  if (selectedMessages.empty() || !root) co_return;
  // self holds the page alive across the co_await below. The conversation is copied so a switch
  // made while the dialog is open can be noticed afterwards.
  auto self = this->self();
  std::string const conversation = chatConversation;
  // allMine ends true only if every selected id found in chatMessages is flagged mine. Selected
  // ids no longer in the list are not checked, and when none match it stays true.
  bool allMine = true;
  for (auto const& message : chatMessages)
    if (message.is_object() && selectedMessages.count(text(message, "id")))
      allMine = allMine && flag(message, "mine");

  ui::ContentDialog dialog;
  dialog.XamlRoot(root.XamlRoot());
  dialog.RequestedTheme(ui::ElementTheme::Dark);
  dialog.Title(ui::box_value(u"Seçilen mesajları sil"));
  dialog.Content(makeText(allMine ? u"Bu mesajları herkesten veya yalnızca kendinizden silebilirsiniz."
                                  : u"Seçimde karşı tarafın mesajları var. Yalnızca kendinizden silebilirsiniz.",
                          14, false, false));
  // The primary button, which deletes for everyone, exists only when allMine; otherwise the dialog
  // offers deleting for oneself or cancelling.
  if (allMine) dialog.PrimaryButtonText(u"Herkesten");
  dialog.SecondaryButtonText(u"Kendimden");
  dialog.CloseButtonText(u"İptal");
  // With no default button, pressing Enter does not pick a deletion.
  dialog.DefaultButton(ui::ContentDialogButton::None);
  auto result = co_await dialog.ShowAsync();
  // After the await, the page may have closed or another conversation may have opened, and
  // dismissing the dialog returns None; in each case nothing is sent.
  if (self->page.pageClosed() || self->chatConversation != conversation || result == ui::ContentDialogResult::None) co_return;
  // The set keeps its ids in ascending byte order.
  nlohmann::json ids = nlohmann::json::array();
  // The ids are taken from the selection as it stands when the dialog is answered, not when it
  // opened.
  for (auto const& id : self->selectedMessages) ids.push_back(id);
  // Primary maps to scope "everyone" and Secondary to "self"; None already returned above.
  self->mutateChat({{"action", "messengerDelete"},
                    {"conversation", conversation},
                    {"ids", std::move(ids)},
                    {"scope", result == ui::ContentDialogResult::Primary ? "everyone" : "self"}});
}

// Test mode sends nothing. The reply's body is ignored and only its error counts;
// runServiceRequest already drops replies for an account that is no longer signed in.
void Chat::mutateChat(nlohmann::json request) {
  if (page.owner().testMode()) return;
  auto self = this->self();
  runServiceRequest(page, std::move(request), [self](nlohmann::json const&, std::string const& error) {
    if (self->page.pageClosed()) return;
    if (!error.empty()) {
      // The failure shows only if the page still has a window; the selection stays so the user can
      // try again.
      if (self->page.pageRoot()) showMessage(self->page.pageRoot(), u"İşlem tamamlanamadı", fromUtf8(error));
      return;
    }
    // On success, selection mode ends and the list is drawn again so the checkboxes go.
    self->selectedMessages.clear();
    self->selectionMode = false;
    // redrawChat throws on a malformed row; it is caught here so the poll below still fetches the
    // changed list.
    try {
      self->redrawChat();
    } catch (std::exception const&) {
    }
    self->pollChat();
  });
}

// Lets the user pick a contact, then on a background job opens that contact's conversation and
// forwards the message into it.
ui::fire_and_forget Chat::forwardMessage(nlohmann::json message) {
  auto const root = page.pageRoot();
  if (!root) co_return;
  auto self = this->self();
  std::string const source = chatConversation;
  ui::ComboBox people;
  people.HorizontalAlignment(ui::HorizontalAlignment::Stretch);
  // Blocked contacts and entries that are not objects are left out. Each item's Tag carries the
  // contact id that becomes the target.
  for (auto const& contact : list(page.contactDirectory(), "contacts")) {
    if (!contact.is_object() || flag(contact, "blocked")) continue;
    ui::ComboBoxItem item;
    item.Content(ui::box_value(fromUtf8(text(contact, "name"))));
    item.Tag(ui::box_value(fromUtf8(text(contact, "id"))));
    people.Items().Append(item);
  }
  ui::ContentDialog dialog;
  dialog.XamlRoot(root.XamlRoot());
  dialog.RequestedTheme(ui::ElementTheme::Dark);
  dialog.Title(ui::box_value(u"Mesajı paylaş"));
  dialog.Content(makeStack({makeText(u"Mesajı ileteceğiniz kişiyi seçin.", 14, false, false), people}, false));
  dialog.PrimaryButtonText(u"Paylaş");
  dialog.CloseButtonText(u"İptal");
  auto result = co_await dialog.ShowAsync();
  // Only the primary button goes on; test mode stops here, after the dialog.
  if (result != ui::ContentDialogResult::Primary || self->page.pageClosed() || self->page.owner().testMode()) co_return;
  // Confirming without picking anyone sends nothing.
  auto chosen = people.SelectedItem().try_as<ui::ComboBoxItem>();
  if (!chosen) co_return;
  std::string const target = toUtf8(ui::unbox_value_or<ui::hstring>(chosen.Tag(), u""));
  // A message without an id is forwarded with a null id.
  nlohmann::json const messageId = message.is_object() && message.contains("id") ? message["id"] : nlohmann::json();
  // On the job, the two calls run in order: messengerOpen finds the target's conversation, then
  // messengerForward names it with the source conversation and message id.
  self->page.owner().runJob([self, target, source, messageId] {
    std::string error;
    try {
      auto opened = self->page.owner().callCore(self->page.owner().hostHandle(),
                                         meetingServiceRequest({{"action", "messengerOpen"}, {"person", target}}), true);
      // If the reply has no conversation, null is sent as the target conversation.
      nlohmann::json conversation = opened.is_object() && opened.contains("conversation") ? opened["conversation"] : nlohmann::json();
      self->page.owner().callCore(self->page.owner().hostHandle(),
                           meetingServiceRequest({{"action", "messengerForward"},
                                                  {"conversation", conversation},
                                                  {"source", source},
                                                  {"message", messageId}}),
                           true);
    } catch (std::exception const& failure) {
      // An exception from either call stops the job there and becomes the text the user sees.
      error = chatErrorText(failure);
    }
    // The outcome is shown back on the UI thread, unless the page closed or lost its window
    // meanwhile.
    self->page.uiQueue()([self, error] {
      if (self->page.pageClosed() || !self->page.pageRoot()) return;
      if (!error.empty())
        showMessage(self->page.pageRoot(), u"Mesaj paylaşılamadı", fromUtf8(error));
      else
        showMessage(self->page.pageRoot(), u"Paylaşıldı", u"Mesaj seçtiğiniz kişiye iletildi.");
    });
  });
}

}  // namespace nativeui
