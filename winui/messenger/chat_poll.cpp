// The open conversation: which one it is, the requests that name it, opening
// a one-to-one conversation and polling it every two seconds.
#include <utility>

#include "common.h"
#include "messenger/chat.h"
#include "messenger/chat_service.h"

namespace nativeui {

nlohmann::json meetingServiceRequest(nlohmann::json const& request) {
  return {{"Kind", "account"}, {"action", "meeting"}, {"request", request}};
}

std::string chatErrorText(std::exception const& failure) {
  std::string text = failure.what();
  return text.empty() ? std::string("Çekirdek yanıt vermedi.") : text;
}

void runServiceRequest(MeetingPageLink& page, nlohmann::json request,
                       std::function<void(nlohmann::json&&, std::string const&)> done) {
  MeetingOwner* owner = &page.owner();
  // The reply is of the account signed in when the request left: once
  // another (or none) is, it is dropped unseen. The page let go of the
  // request's waiting flag when the account changed.
  std::uint64_t const generation = owner->accountGeneration();
  owner->runJob([keep = page.keepAlive(), owner, generation, toUi = page.uiQueue(), request = std::move(request),
                 done = std::move(done)] {
    nlohmann::json reply;
    std::string error;
    try {
      reply = owner->callCore(owner->hostHandle(), meetingServiceRequest(request), true);
    } catch (std::exception const& failure) {
      error = chatErrorText(failure);
      reply = nullptr;
    }
    toUi([owner, generation, done, reply = std::move(reply), error = std::move(error)]() mutable {
      if (owner->accountGeneration() != generation) return;
      done(std::move(reply), error);
    });
  });
}

bool Chat::canChat() const {
  return page.currentPage() == "messenger" ? !chatConversation.empty() : page.callSeat().joined;
}

nlohmann::json Chat::chatRequest(std::string const& kind) const {
  bool const send = kind == "send";
  if (page.currentPage() == "messenger")
    return {{"action", send ? "messengerSend" : "messengerPoll"}, {"conversation", chatConversation}};
  CallSeat const seat = page.callSeat();
  return {{"action", send ? "chatSend" : "chatPoll"}, {"room", seat.room}, {"client", seat.client}};
}

void Chat::pollChat() {
  if (page.owner().testMode() || page.pageClosed() || chatPollInFlight || !canChat()) return;
  auto root = page.pageRoot();
  if (!root || root.Visibility() != ui::Visibility::Visible || page.currentPage() == "contacts") return;
  chatPollInFlight = true;
  nlohmann::json request = chatRequest("poll");
  auto self = this->self();
  runServiceRequest(page, request, [self, request](nlohmann::json const& reply, std::string const& error) {
    self->chatPollInFlight = false;
    if (self->page.pageClosed()) return;
    // The page, conversation, room or client changed while the job ran, or
    // the call was left (the room no longer knows this client, and says so).
    if (self->chatRequest("poll") != request || !self->canChat()) return;
    if (!error.empty()) {
      if (self->chatStatus) self->chatStatus.Text(fromUtf8(error));
      self->pollFailureShown = true;
      return;
    }
    if (!reply.is_object()) return;
    if (std::exchange(self->pollFailureShown, false) && self->chatTitle)
      self->chatTitle.Text(self->heading(self->page.currentPage()));
    auto messages = reply.find("messages");
    try {
      self->renderChat(messages == reply.end() ? nlohmann::json::array() : *messages);
    } catch (std::exception const&) {
      // A malformed message ends the drawing there; the next poll of the
      // same list changes nothing.
    }
  });
}

void Chat::resetChatView() {
  selectedMessages.clear();
  selectionMode = false;
  renderedChat = nullptr;
  chatRows.clear();
  if (chatPanel) chatPanel.Items().Clear();
}

void Chat::openChat(std::string person, std::u16string name, std::string knownConversation) {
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
  auto self = this->self();
  runServiceRequest(page, {{"action", "messengerOpen"}, {"person", person}},
                 [self, person, name](nlohmann::json const& reply, std::string const& error) {
                   if (self->page.pageClosed() || self->chatPerson != person) return;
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
