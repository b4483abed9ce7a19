#pragma once
// nativeui::Meeting: the controller behind the meetings page. It owns the
// page's parts (its frame, the bridge to the hidden meeting page, the call,
// the devices, the contact directory and the chat), ties them to the main
// window and hands each the page link; the named entry points stay here and
// pass the work to the part that holds it.
//
// Everything runs on the UI thread; calls of the page run as background
// jobs that touch no member and hand their outcome back through the owner's
// queue. Every handler, completion and hop checks `closed` first.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "browser/meeting_browser.h"
#include "meetings/meeting_bridge.h"
#include "meetings/meeting_call.h"
#include "meetings/meeting_devices.h"
#include "meetings/meeting_layout.h"
#include "meetings/meeting_owner.h"
#include "meetings/page_link.h"
#include "messenger/chat.h"
#include "messenger/contact_directory.h"
#include "ui/ui.h"

namespace nativeui {

class Meeting : public std::enable_shared_from_this<Meeting>, public MeetingPageLink, public MeetingBridgeHost {
  MeetingOwner* main;
  // Worker threads (the browser's start and pipe, the frame decoder, the
  // bridge's jobs) post through this, never through `main`, which may be
  // gone before they finish.
  std::function<bool(std::function<void()>)> postToUi;

 public:
  Meeting(MeetingOwner* main, std::u16string room, bool desktopCall, bool autoJoin);

  // Starts the browser and loads the page; returns at once.
  void open();
  void onWindowClosed();
  // The self-check of a test run, after the page was navigated.
  void selfCheck();

  // The named entry points; each hands the work to the part that holds it.
  // The page's web message: the calling document's origin and the JSON.
  void request(std::string const& source, std::string const& message);
  // A request of the page to the origin; nothing = no response.
  std::optional<browser::WebResourceResponse> serveResource(std::string const& uri);
  void sendControl(nlohmann::json command) override;
  // Shows a status text; only failures show unless alwaysShown.
  void setStatus(std::u16string const& text, bool alwaysShown = false) override;
  void settings();
  void applyNativeState(nlohmann::json const& state);
  void applyDevices(nlohmann::json const& devices);
  void showFrame(nlohmann::json frame);
  void buildLayout();
  void showPage(std::string const& mode) override;
  void applyPanelLayout() override;
  // Loads the contact directory (the directory's work).
  void loadContacts();
  // Sends a chat message of the open conversation (the chat's work).
  void sendChat(std::string const& kind, std::string const& value, std::string const& name);
  // A test run's sample account, call and header; throws the failed check's
  // text. Outside a test run it changes nothing.
  void loadDesignPreview();
  // Another account (signedIn) or none is signed in: the people, the
  // conversation, the invitation and the hidden page of the one before go;
  // a call that runs keeps going with its room's chat.
  void accountChanged(bool signedIn);

  // The window closed or the program is shutting down.
  bool closed = false;
  bool const desktopCall;
  // The parts of the page, each with its own state and controls.
  // The page's frame: window, root, mode, status line and panels.
  MeetingLayout layout;
  // The hidden browser with the page, its messages, calls and permissions.
  MeetingBridge bridge;
  // The call area: the call's state, tiles, stage and toolbar.
  MeetingCall call;
  // The cameras and microphones with their settings dialog.
  MeetingDevices devices{*this};
  // The contact directory with its groups and the messenger settings.
  ContactDirectory contacts{*this};
  // The chat card with its conversation.
  Chat chat{*this};

 private:
  // What the parts of the page ask of it.
  MeetingOwner& owner() const override { return *main; }
  std::shared_ptr<void> keepAlive() override { return shared_from_this(); }
  std::function<bool(std::function<void()>)> const& uiQueue() const override { return postToUi; }
  bool pageClosed() const override { return closed; }
  bool pageReady() const override { return bridge.pageReady; }
  ui::Grid pageRoot() const override { return layout.root; }
  std::string const& currentPage() const override { return layout.pageMode; }
  CallSeat callSeat() const override { return {call.joined, call.room, call.client}; }
  nlohmann::json const& contactDirectory() const override { return contacts.directory; }
  void nameRoom(std::u16string const& title) override;
  void openChat(std::string person, std::u16string name, std::string knownConversation) override;
  void ackFrame(nlohmann::json const& sequence) override;
  void writeReport(char const* name, std::string const& text, bool ended = true) const override;

  // What the bridge hands on to the page.
  void pageMessage(std::string const& type, nlohmann::json message) override;
  void callAsked(std::string const& action) override;
  void callAnswered(std::string const& action, nlohmann::json const& request, nlohmann::json const& result,
                    std::string const& error) override;
  std::string inviteCode() const override;
  void engineStarted(bool restarted) override;
  void engineFailed(std::u16string const& text) override;
  void pageOpened() override;
  void pageLoaded() override;
  void engineStopped() override;

  // Named entry points used only inside the page.
  void evaluateControl(nlohmann::json command);
  void buildPanelControls();
  void addRestoreButton(std::u16string_view glyph, std::u16string_view tooltip, int panel);

  void openPage();
  void openFailed(std::u16string const& text);
  // The header's bell shows the window's unread notifications.
  void showBell();
  void onHomeClick();
  void onContactsTick();
  ui::fire_and_forget runSelfCheck();
  // The checks of the design preview's sample account, after its capture;
  // throws the failed check's text.
  ui::IAsyncAction runDesignChecks();
};

}  // namespace nativeui
