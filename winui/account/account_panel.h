#pragma once
// The account of the main window: its state (the last "profile" reply), the
// 5 s refresh, the Google sign-in, the header of the sidebar's footer, the
// account flyout (the account, the support form or the sign-in invitation),
// the one path of every account request with its busy flag, and the sign-in
// overlay over the connection cards.
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "ui/ui.h"
#include "window_context.h"

namespace nativeui {

// Drafts of the support form, kept while typing.
struct SupportDraft {
  std::u16string subject;
  std::u16string message;
};

class AccountPanel {
 public:
  struct Hooks {
    // The sign-in state changed: the window opens or closes its gates.
    std::function<void()> signInChanged;
    // A reply with the account state, before it replaces the current one.
    std::function<void(nlohmann::json const& reply)> arriving;
    // A refresh replaced the state: the bells, the support page and a
    // pending meeting invitation follow it.
    std::function<void()> refreshed;
    // The state was emptied (nobody signed in): the bells follow it.
    std::function<void()> cleared;
    // Another account, or none, holds the state now: whatever shows the
    // one before lets go of it at once, each page and panel of the window.
    std::function<void()> accountChanged;
    // Sharing, a meeting call or an open remote session: no sign-out now.
    std::function<bool()> signOutBusy;
  };
  AccountPanel(WindowContext& window, Hooks hooks) : window_(window), hooks_(std::move(hooks)) {}
  AccountPanel(AccountPanel const&) = delete;
  AccountPanel& operator=(AccountPanel const&) = delete;

  // The overlay, the header's buttons, the timer and their handlers; once.
  void attach();
  // The overlay over the cards shown or hidden for the sign-in state; true
  // when the cards are open.
  bool applyGate();

  void show(bool supportMode);
  void refresh();
  void login();
  // Sends an account request; false when it was refused (another one
  // runs, test mode, the window closing) and nothing was sent.
  bool send(nlohmann::json request);
  // The header's columns: the profile's, the signed-out one, or the one of a
  // stored sign-in while the service cannot be reached.
  void showSignedInHeader();
  void showSignedOutHeader();
  void showUnreachedHeader();
  // The "Giriş gerekli" dialog, then the account flyout.
  ui::fire_and_forget promptSignIn();
  // Nobody is signed in any more: the state, the gates, the header and an
  // account panel left open show it now, not at the next refresh.
  void showSignedOut();
  // Replaces the state; true when it is of another account than before
  // (or of none), which then counts as a new account generation.
  bool takeState(nlohmann::json state);
  // A state the service answered (a refresh, a completed sign-in): told to
  // the hooks as it arrives, taken, and the gates follow its profile. True
  // as takeState.
  bool takeReply(nlohmann::json reply);
  bool signOutBusy() const { return hooks_.signOutBusy(); }

  WindowContext& window() const { return window_; }
  Hooks const& hooks() const { return hooks_; }

  SupportDraft supportDraft;
  std::u16string accountStatus;
  std::u16string accountError;
  bool supportMode = false;
  ui::Button accountActionButton{nullptr};
  ui::TextBlock accountStatusText{nullptr};
  nlohmann::json accountState = nlohmann::json::object();
  // Counts the accounts the state has held, none counted as one: what was
  // asked for one of them is not shown when it comes back under another.
  std::uint64_t accountGeneration = 0;
  bool signedIn = false;
  // A refresh failed before any profile came in this run. The core answers
  // the signed-out text without asking the network when nothing is stored,
  // so a sign-in is stored and only the service is out of reach (or the core
  // failed): not shown as signed out.
  bool unreached = false;
  bool accountBusy = false;
  bool loginPending = false;
  std::string loginNonce;
  ui::Button Account{nullptr};
  ui::TextBlock AccountStatus{nullptr};
  ui::Flyout accountFlyout{nullptr};
  ui::DispatcherQueueTimer accountTimer{nullptr};

 private:
  // The column both the signed-out and the unreached header show: the
  // header's button, the status line and the presence line carry the texts.
  void showSignInColumn(ui::hstring const& button, ui::hstring const& status, ui::hstring const& presenceText);

  WindowContext& window_;
  Hooks hooks_;
  // The sign-in overlay's lines, which say either that a sign-in is needed or
  // why the stored one cannot be used now, and its sign-in button.
  ui::TextBlock overlayTitle_{nullptr};
  ui::TextBlock overlayText_{nullptr};
  ui::Button overlaySignIn_{nullptr};
};

}  // namespace nativeui
