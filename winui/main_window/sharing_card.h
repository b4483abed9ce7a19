#pragma once
// The sharing card of the connection centre: the address, port and folder
// of the local sharing, its start and stop, the device identifier with its
// copy and renewal, the host's state line and the public address lookup.
#include <chrono>
#include <functional>
#include <string>

#include "ui/ui.h"
#include "window_context.h"

namespace nativeui {

class SharingCard {
 public:
  struct Hooks {
    // Signed in, or nothing asks it (test mode).
    std::function<bool()> open;
    // An update holds the core: nothing of the sharing changes meanwhile.
    std::function<bool()> updateLocked;
    // The account flyout, for a sign-in first.
    std::function<void()> askSignIn;
    // A failure the user did not watch happen (see showProblem).
    std::function<void(std::u16string const& title, std::u16string const& text, std::u16string_view logged)> problem;
    // That problem is over (see ConnectionCard::clearProblem).
    std::function<void(std::u16string const& title)> solved;
  };
  SharingCard(WindowContext& window, Hooks hooks) : window_(window), hooks_(std::move(hooks)) {}
  ~SharingCard() {
    if (publicAddressRetry_) publicAddressRetry_.Stop();
  }
  SharingCard(SharingCard const&) = delete;
  SharingCard& operator=(SharingCard const&) = delete;

  // Finds the card's controls and makes the shared folder ("Halvio
  // Paylaşım" in the profile folder).
  void attach();
  // The buttons' and the address box's handlers.
  void wire();

  // The card from the host's "info": running, identifier, readiness.
  void refreshStatus();
  // Starts or stops the sharing on a job; copies the identifier after a
  // start when asked.
  void toggle(bool copyAfter);
  // A host event's text on the card's state line.
  void showState(std::u16string const& text);
  // The public address in place of the local one, unless the user typed.
  // A failed lookup is shown once and tried again until one succeeds, which
  // takes the problem back.
  void findPublicAddress();
  // An address the program found (the host's local one, the public one)
  // shown in Address, unless the user has typed there since the program
  // last filled it in.
  void offerAddress(std::u16string const& address);

  ui::TextBox Address{nullptr};
  ui::TextBox Port{nullptr};
  ui::TextBox Code{nullptr};
  ui::TextBlock State{nullptr};
  ui::TextBlock NetworkInfo{nullptr};
  ui::TextBlock FolderText{nullptr};
  ui::Button Share{nullptr};
  ui::Button Copy{nullptr};
  ui::Button Renew{nullptr};
  ui::Button Folder{nullptr};
  std::u16string shareFolder;
  bool toggleBusy = false;
  bool sharing = false;

 private:
  void copyIdentifier();
  ui::fire_and_forget renewCode();
  void endSession();
  ui::fire_and_forget chooseFolder();

  WindowContext& window_;
  Hooks hooks_;
  // What the program last put into Address; another text is the user's.
  std::u16string offeredAddress_;
  // The last lookup of the public address failed; the next one is due.
  bool publicAddressFailed_ = false;
  ui::DispatcherQueueTimer publicAddressRetry_{nullptr};
};

// How long after a failed lookup of the public address the next one starts
// (tests shorten it).
void setPublicAddressRetry(std::chrono::milliseconds pause);

}  // namespace nativeui
