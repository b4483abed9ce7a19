#pragma once
// What the parts of the meetings page (its frame, the bridge to the hidden
// page, the call, the devices, the contact directory, the chat) may ask of
// the page they sit on: its owner, its lifetime, its root and mode, and the
// commands to the hidden page. They reach one another only through this,
// never through each other's members.
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "meetings/meeting_owner.h"
#include "ui/ui.h"

namespace nativeui {

// What the meetings page says where it would show the account's people or
// conversations while nobody is signed in (the meeting page's own words).
inline constexpr char16_t kSignInText[] = u"Lütfen uygulamadan Google hesabınızla giriş yapın.";

// The glyph of the page's icon font at that size, as every part draws it.
ui::FontIcon fontIcon(std::u16string_view glyph, double size);

// Where the call stands, as the chat names its room.
struct CallSeat {
  bool joined = false;
  std::string room;
  std::string client;
};

class MeetingPageLink {
 public:
  virtual ~MeetingPageLink() = default;

  virtual MeetingOwner& owner() const = 0;
  // Holds the whole page alive; handlers, jobs and dialogs keep it while
  // they may still touch a part of it.
  virtual std::shared_ptr<void> keepAlive() = 0;
  // The UI thread's queue as worker threads keep it: it refuses work once
  // the owner is gone.
  virtual std::function<bool(std::function<void()>)> const& uiQueue() const = 0;
  // The window closed or the program is shutting down: nothing is drawn
  // or asked any more.
  virtual bool pageClosed() const = 0;
  // The hidden page has loaded: commands reach it.
  virtual bool pageReady() const = 0;
  // The native page's root; null for a page without a window.
  virtual ui::Grid pageRoot() const = 0;
  // "meetings", "contacts" or "messenger".
  virtual std::string const& currentPage() const = 0;
  virtual void showPage(std::string const& mode) = 0;
  virtual void sendControl(nlohmann::json command) = 0;
  // The page's status line; only failures show unless alwaysShown.
  virtual void setStatus(std::u16string const& text, bool alwaysShown = false) = 0;
  // A report of a test run's checks, beside the others (lines ended by a
  // line feed unless ended is false).
  virtual void writeReport(char const* name, std::string const& text, bool ended = true) const = 0;
  virtual CallSeat callSeat() const = 0;
  // The call area's heading, for a call about to start.
  virtual void nameRoom(std::u16string const& title) = 0;
  // Lays the page's panels out again (the shared screen came or went).
  virtual void applyPanelLayout() = 0;
  // Answers the page for one of its video frames, drawn or dropped.
  virtual void ackFrame(nlohmann::json const& sequence) = 0;
  // The contact directory last loaded (an object; its keys may be missing).
  virtual nlohmann::json const& contactDirectory() const = 0;
  // Opens the person's one-to-one conversation in the chat.
  virtual void openChat(std::string person, std::u16string name, std::string knownConversation) = 0;
};

}  // namespace nativeui
