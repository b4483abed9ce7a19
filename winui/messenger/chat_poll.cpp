// The open conversation: which one it is, the requests that name it, opening
// a one-to-one conversation and polling it every two seconds.
#include "common.h"
#include "meetings/meeting.h"
#include "messenger/chat_service.h"

namespace nativeui {

nlohmann::json meetingServiceRequest(nlohmann::json const& request) {
  return {{"Kind", "account"}, {"action", "meeting"}, {"request", request}};
}

std::string chatErrorText(std::exception const& failure) {
  std::string text = failure.what();
  return text.empty() ? std::string("Çekirdek yanıt vermedi.") : text;
}

void runServiceRequest(std::shared_ptr<Meeting> const& meeting, nlohmann::json request,
                       std::function<void(nlohmann::json&&, std::string const&)> done) {
  meeting->main->runJob([meeting, request = std::move(request), done = std::move(done)] {
    nlohmann::json reply;
    std::string error;
    try {
      reply = meeting->main->callCore(meeting->main->hostHandle(), meetingServiceRequest(request), true);
    } catch (std::exception const& failure) {
      error = chatErrorText(failure);
      reply = nullptr;
    }
    meeting->postToUi([done, reply = std::move(reply), error = std::move(error)]() mutable {
      done(std::move(reply), error);
    });
  });
}

bool Meeting::canChat() const { return pageMode == "messenger" ? !chatConversation.empty() : joined; }

nlohmann::json Meeting::chatRequest(std::string const& kind) const {
  bool const send = kind == "send";
  if (pageMode == "messenger")
    return {{"action", send ? "messengerSend" : "messengerPoll"}, {"conversation", chatConversation}};
  return {{"action", send ? "chatSend" : "chatPoll"}, {"room", room}, {"client", client}};
}

void Meeting::pollChat() {
  if (main->testMode() || closed || chatPollInFlight || !canChat()) return;
  if (!root || root.Visibility() != ui::Visibility::Visible || pageMode == "contacts") return;
  chatPollInFlight = true;
  nlohmann::json request = chatRequest("poll");
  auto self = shared_from_this();
  runServiceRequest(self, request, [self, request](nlohmann::json const& reply, std::string const& error) {
    self->chatPollInFlight = false;
    if (self->closed) return;
    // The page, conversation, room or client changed while the job ran, or
    // the call was left (the room no longer knows this client, and says so).
    if (self->chatRequest("poll") != request || !self->canChat()) return;
    if (!error.empty()) {
      if (self->chatStatus) self->chatStatus.Text(fromUtf8(error));
      return;
    }
    if (!reply.is_object()) return;
    auto messages = reply.find("messages");
    try {
      self->renderChat(messages == reply.end() ? nlohmann::json::array() : *messages);
    } catch (std::exception const&) {
      // A malformed message ends the drawing there; the next poll of the
      // same list changes nothing.
    }
  });
}

void Meeting::resetChatView() {
  selectedMessages.clear();
  selectionMode = false;
  renderedChat = nullptr;
  chatRows.clear();
  if (chatPanel) chatPanel.Items().Clear();
}

void Meeting::openChat(std::string person, std::u16string name, std::string knownConversation) {
  chatPerson = person;
  chatPersonName = name;
  chatConversation = std::move(knownConversation);
  resetChatView();
  if (!chatConversation.empty()) {
    if (chatTitle) chatTitle.Text(name + u" · İki kişilik sohbet");
    pollChat();
    return;
  }
  if (chatStatus) chatStatus.Text(u"Sohbet açılıyor…");
  auto self = shared_from_this();
  runServiceRequest(self, {{"action", "messengerOpen"}, {"person", person}},
                 [self, person, name](nlohmann::json const& reply, std::string const& error) {
                   if (self->closed || self->chatPerson != person) return;
                   if (!error.empty()) {
                     if (self->chatStatus) self->chatStatus.Text(fromUtf8(error));
                     return;
                   }
                   if (!reply.is_object()) return;
                   auto conversation = reply.find("conversation");
                   if (conversation != reply.end() && !conversation->is_string()) return;
                   self->chatConversation = conversation == reply.end() ? std::string() : conversation->get<std::string>();
                   if (self->chatTitle) self->chatTitle.Text(name + u" · İki kişilik sohbet");
                   self->pollChat();
                 });
}

}  // namespace nativeui
