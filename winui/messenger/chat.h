#pragma once
// The chat card of the meetings page: the conversation it shows (the call's
// room, or a one-to-one conversation on the messenger page), its bubbles and
// selection, and the requests that read and change it. It owns its state and
// controls; of the rest of the page it knows only the page link.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "meetings/page_link.h"
#include "ui/ui.h"

namespace nativeui {

class Chat {
 public:
  explicit Chat(MeetingPageLink& page) : page(page) {}

  // Builds the card's controls (chatGrid) and starts the poll timer.
  void buildChat();
  // The heading line with a control beside it (the panel's collapse button).
  void placeBesideHeading(ui::FrameworkElement const& control);
  // The page switched to mode: the selection goes, the heading follows.
  void showFor(std::string const& mode);
  // The call ended: the room's chat heading comes back.
  void callEnded();
  // Another account, or none: the conversation of the one before goes with
  // its messages, selection and unsent text, and replies still on their way
  // for it are dropped; the chat of a call that runs stays.
  void accountChanged(bool callRuns);
  // The page closed: no more polls.
  void stop();
  // Drops the controls at shutdown.
  void release();

  bool canChat() const;
  nlohmann::json chatRequest(std::string const& kind) const;
  void pollChat();
  // Opens the person's one-to-one conversation; a conversation already known
  // from the directory is polled at once instead of asked for.
  void openChat(std::string person, std::u16string name, std::string knownConversation = {});
  // Empties the chat card and its selection for another conversation or page.
  void resetChatView();
  void renderChat(nlohmann::json messages);
  void redrawChat();
  void clearChatSelection();
  // The bubble of the drawn message at that index (built as it comes into view).
  ui::UIElement chatCard(std::size_t index);
  ui::fire_and_forget saveChatFile(nlohmann::json message);
  // The save once the folder is known.
  void saveChatFileTo(nlohmann::json const& message, std::filesystem::path const& folder);
  void sendChat(std::string const& kind, std::string const& value, std::string const& name);
  ui::fire_and_forget attachChatFile();
  // The attach once the file is chosen.
  void attachChatFileFrom(std::filesystem::path const& path);
  void startVideoCall();
  ui::fire_and_forget deleteSelectedMessages();
  void mutateChat(nlohmann::json request);
  ui::fire_and_forget forwardMessage(nlohmann::json message);

  std::string chatConversation;
  std::string chatPerson;
  // The list last drawn; null when the next poll must draw whatever comes.
  nlohmann::json renderedChat;
  std::u16string chatPersonName;
  nlohmann::json chatMessages = nlohmann::json::array();
  std::set<std::string> selectedMessages;
  bool selectionMode = false;
  ui::StackPanel selectionBar{nullptr};
  ui::Grid chatGrid{nullptr};
  // The virtualised list of bubbles: it scrolls itself, and only the
  // bubbles in view are built.
  ui::ListView chatPanel{nullptr};
  ui::TextBox messageBox{nullptr};
  ui::TextBlock chatStatus{nullptr};
  // The chat card's heading: the person of the conversation or the page's
  // chat. It is chatStatus's line, which progress and error texts of the
  // chat take over in turn, so the card keeps a single header line.
  ui::TextBlock chatTitle{nullptr};
  ui::DispatcherQueueTimer chatTimer{nullptr};
  bool chatPollInFlight = false;
  // The heading shows the last poll's failure: the next poll that succeeds
  // (the room took the call back, the network returned) puts it back.
  bool pollFailureShown = false;
  bool chatSendInFlight = false;
  // Where each drawn row's message lies in chatMessages.
  std::vector<nlohmann::json const*> chatRows;

 private:
  // This chat, holding the page alive.
  std::shared_ptr<Chat> self() { return {page.keepAlive(), this}; }
  // The heading of the chat on that page.
  std::u16string heading(std::string const& mode) const;
  MeetingPageLink& page;
};

}  // namespace nativeui
