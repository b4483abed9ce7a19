#pragma once
// The notifications of the main window: every bell of its pages (one dot for
// unread notifications or an available update, a busy ring while an update
// installs), the flyout with the update card and the account's
// notifications, the meeting invitation popup, the new-message chime and the
// update check and installation with the core's update lock.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/ui.h"
#include "window_context.h"

namespace nativeui {

// Every notification bell of the window's pages, and what they show.
struct Bells {
  std::vector<ui::Button> buttons;
  bool dot = false;
  bool busy = false;
};

class NotificationCentre {
 public:
  struct Hooks {
    // The account's state; deleting a notification drops it there at once.
    std::function<nlohmann::json&()> accountState;
    std::function<bool()> signedIn;
    // Marks read or deletes a notification through the account. When the
    // account refuses it (another account request runs), nothing is sent
    // and the text that says why comes back; else an empty text.
    std::function<std::u16string(nlohmann::json request)> sendAccount;
    // What a notification opens: a meeting, the messenger, the support form.
    std::function<void(std::u16string room, bool autoJoin)> openMeeting;
    std::function<void(std::u16string_view pageMode)> openMeetingPage;
    std::function<void(bool supportMode)> showAccount;
    // Something runs that an update's restart would cut.
    std::function<bool()> sessionBusy;
    // Locked: Connect, then Share disabled. Unlocked: both enabled and the
    // sign-in state applied again. Both refresh the audio panels.
    std::function<void(bool locked)> lockControls;
  };
  NotificationCentre(WindowContext& window, Hooks hooks) : window_(window), hooks_(std::move(hooks)) {}
  NotificationCentre(NotificationCentre const&) = delete;
  NotificationCentre& operator=(NotificationCentre const&) = delete;

  // The header's bell, the update timer and their handlers; once.
  void attach();
  void checkUpdates(bool interactive);
  void installUpdate();
  bool releaseUpdateLock();
  // The flyout at the anchor (at the header's bell when null).
  void show(ui::FrameworkElement anchor);
  // The flyout closed, when it is open.
  void hide();
  // A 44 × 44 bell button of a page; it opens the flyout.
  ui::Button bellButton(bool dot);
  // Every bell redrawn when its dot or ring changed.
  void showBells();
  // The open flyout's update card redrawn.
  void showUpdateCard();
  // A new account state: the chime for new messages (before it is taken),
  // the invitation popup for a pending meeting invitation of the state.
  void chime(nlohmann::json const& reply);
  void presentInvite(nlohmann::json const& state);
  void closeInvite();

  WindowContext& window() const { return window_; }
  Hooks const& hooks() const { return hooks_; }

  ui::Button Notifications{nullptr};
  Bells bells;
  ui::Flyout notificationsFlyout{nullptr};
  ui::DispatcherQueueTimer updateTimer{nullptr};
  nlohmann::json updateState = nlohmann::json::object();
  bool updateChecking = false;
  bool updateLocked = false;
  std::u16string updateMessage;

 private:
  void styleBell(ui::Button const& button, bool dot);

  WindowContext& window_;
  Hooks hooks_;
};

// A 44 × 44 bell button of a page; it opens the window's notifications.
inline ui::Button makeNotificationButton(NotificationCentre& centre, bool dot) { return centre.bellButton(dot); }
// Offers a pending meeting invitation of the account state.
inline void presentMeetingInvite(NotificationCentre& centre, nlohmann::json const& state) {
  centre.presentInvite(state);
}

}  // namespace nativeui
