// Sending: the typed text, a sticker or a small file, one send at a time,
// and the video call with the person of the open conversation.
#include "common.h"
#include "messenger/chat.h"
#include "messenger/chat_files.h"
#include "messenger/chat_service.h"

namespace nativeui {

// The checks run in order: test mode, nothing to chat in, a send still on its way, then an empty
// value. Only the second and third tell the user why.
void Chat::sendChat(std::string const& kind, std::string const& value, std::string const& name) {
  if (page.owner().testMode()) return;
  if (!canChat()) {
    if (chatStatus) chatStatus.Text(u"Önce kişi seçin veya toplantıya katılın.");
    return;
  }
  if (chatSendInFlight) {
    // Nothing is queued: the user sends again once this one is through.
    if (chatStatus) chatStatus.Text(u"Önceki mesaj gönderiliyor; biraz sonra yeniden deneyin.");
    return;
  }
  // An empty value, such as an empty message box, sends nothing and says nothing.
  if (value.empty()) return;
  chatSendInFlight = true;
  // chatRequest picks messengerSend with the conversation on the messenger page, or chatSend with
  // the call's room and client; kind, value and name are added to it.
  nlohmann::json request = chatRequest("send");
  request["kind"] = kind;
  request["value"] = value;
  request["name"] = name;
  // The box's text at send time, compared on success to tell whether the user has typed on since.
  std::u16string sentText = messageBox ? messageBox.Text() : std::u16string();
  auto self = this->self();
  runServiceRequest(page, std::move(request),
                 [self, sentText = std::move(sentText), kind](nlohmann::json const&, std::string const& error) {
                   // The flag is cleared before the closed check, so it never stays set.
                   self->chatSendInFlight = false;
                   if (self->page.pageClosed()) return;
                   if (!error.empty()) {
                     if (self->chatStatus) self->chatStatus.Text(fromUtf8(error));
                     return;
                   }
                   // Text typed while the message was on its way stays.
                   if (kind == "text" && self->messageBox && self->messageBox.Text() == sentText)
                     self->messageBox.Text(u"");
                   // Polling right away brings the sent message into the list.
                   self->pollChat();
                 });
}

// Only the first picked file is sent.
ui::fire_and_forget Chat::attachChatFile() {
  if (!canChat()) co_return;
  auto self = this->self();
  auto files = co_await pickFiles(page.owner().mainWindow());
  if (files.empty() || self->page.pageClosed()) co_return;
  self->attachChatFileFrom(files.front());
}

void Chat::attachChatFileFrom(std::filesystem::path const& path) {
  // Checked again, because the conversation or call may have ended while the picker was open.
  if (!canChat()) return;
  ChatAttachment attachment = readChatAttachment(path);
  if (!attachment.error.empty()) {
    if (chatStatus) chatStatus.Text(attachment.error);
    return;
  }
  sendChat("file", attachment.value, attachment.name);
}

// Needs an open one-to-one conversation with a known person, and refuses while this page is
// already in a call.
void Chat::startVideoCall() {
  if (chatConversation.empty() || chatPerson.empty()) return;
  if (page.callSeat().joined) {
    if (chatStatus) chatStatus.Text(u"Önce mevcut görüşmeden ayrılın.");
    return;
  }
  std::string const conversation = chatConversation;
  std::string const person = chatPerson;
  std::string const name = toUtf8(chatPersonName);
  // The page switches to meetings before the hidden page is asked to start the direct call with
  // this conversation and person.
  page.showPage("meetings");
  page.sendControl({{"action", "direct-call"}, {"conversation", conversation}, {"person", person}, {"name", name}});
}

}  // namespace nativeui
