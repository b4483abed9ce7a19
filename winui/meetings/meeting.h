#pragma once
// nativeui::Meeting: the controller behind the meetings page. It hosts the
// hidden meeting page in the meeting browser, answers the page's calls
// (two locally, the rest through the core library), keeps the call state
// the page reports and sends the program's commands to the page.
//
// Everything runs on the UI thread; calls of the page run as background
// jobs that touch no member and hand their outcome back through the owner's
// queue. Every handler, completion and hop checks `closed` first.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/meeting_browser.h"
#include "meetings/frame_decoder.h"
#include "meetings/meeting_call.h"
#include "meetings/meeting_devices.h"
#include "meetings/meeting_owner.h"
#include "meetings/page_link.h"
#include "messenger/chat.h"
#include "messenger/contact_directory.h"
#include "ui/ui.h"

namespace nativeui {

// The page's private origin; no real server answers it.
inline constexpr char const* meetingOrigin = "https://halvio-meeting.local/";

// The calls the page may make, in this order.
bool meetingActionAllowed(std::string const& action);

// Whether camera and microphone stay granted: inside the window a command
// opened, or while the page still holds a live local device (taking the
// permission away would end it).
bool meetingMediaAllowed(std::int64_t now, std::int64_t deadline, bool localMediaLive);

// Whether a "native-state" message shows a live local microphone, camera
// or device preview.
bool nativeStateHasLocalMedia(nlohmann::json const& state);

// A square 36 × 36 panel button: the minimise bar for U+E921, else the glyph.
ui::Button panelIconButton(std::u16string_view glyph, std::u16string_view label);

class Meeting : public std::enable_shared_from_this<Meeting>, public MeetingPageLink {
 public:
  Meeting(MeetingOwner* main, std::u16string room, bool desktopCall, bool autoJoin);

  // Starts the browser and loads the page; returns at once.
  void open();
  // The page's web message: the calling document's origin and the JSON.
  void request(std::string const& source, std::string const& message);
  // A request of the page to the origin; nothing = no response.
  std::optional<browser::WebResourceResponse> serveResource(std::string const& uri);
  // True cancels the navigation.
  bool onNavigationStarting(std::string const& uri) const;
  void onNavigationCompleted();
  void onWindowClosed();
  // The browser went away by itself.
  void onBrowserStopped();
  // Takes camera and microphone away once their window has passed and no
  // local device is live; called by the permission timer.
  void checkPermissionWindow();

  void sendControl(nlohmann::json command) override;
  void evaluateControl(nlohmann::json command);
  // Shows a status text; only failures show unless alwaysShown.
  void setStatus(std::u16string const& text, bool alwaysShown = false) override;
  void settings();
  void applyNativeState(nlohmann::json const& state);
  void applyDevices(nlohmann::json const& devices);
  void showFrame(nlohmann::json frame);
  void ackFrame(nlohmann::json const& sequence) override;

  // The native page.
  void buildLayout();
  void buildPanelControls();
  void showPage(std::string const& mode) override;
  void applyPanelLayout() override;
  void addRestoreButton(std::u16string_view glyph, std::u16string_view tooltip, int panel);
  void onHomeClick();
  void onContactsTick();
  // Loads the contact directory (the directory's work).
  void loadContacts();
  // Sends a chat message of the open conversation (the chat's work).
  void sendChat(std::string const& kind, std::string const& value, std::string const& name);
  // The self-check of a test run, after the page was navigated.
  void selfCheck();
  // A test run's sample account, call and header; throws the failed check's
  // text. Outside a test run it changes nothing.
  void loadDesignPreview();

  // Members, in declaration order.
  MeetingOwner* main;
  // Worker threads (the browser's start and pipe, the frame decoder, the
  // bridge's jobs) post through this, never through `main`, which may be
  // gone before they finish.
  std::function<bool(std::function<void()>)> postToUi;
  ui::Window window{nullptr};
  ui::Grid root{nullptr};
  // The hidden browser with its page (the embedded control and its
  // environment in one).
  std::shared_ptr<browser::MeetingBrowser> webView;
  bool designPreview = false;
  bool bellUnread = false;
  bool closed = false;
  bool const desktopCall;
  bool pageReady = false;
  bool const autoJoin;
  std::int64_t permissionDeadline = 0;
  ui::TextBlock meetingStatus{nullptr};
  std::string pageMode = "meetings";
  bool directoryCollapsed = false;
  bool chatCollapsed = false;
  bool callCollapsed = false;
  ui::StackPanel panelTray{nullptr};
  ui::Button collapseDirectoryButton{nullptr};
  ui::Button collapseChatButton{nullptr};
  ui::Button collapseCallButton{nullptr};

  // The browser stand-in's own state.
  // The page's browser died; the next command starts a new one and is sent
  // once its page has loaded.
  bool engineStopped = false;
  bool engineStarting = false;
  nlohmann::json pendingControl;
  // What the status line holds and whether it shows (until the layout
  // gives it a control of its own).
  std::u16string statusText;
  bool statusShown = false;
  // Camera and microphone are granted in the browser right now.
  bool mediaGranted = false;
  // The last "native-state" showed a live local device.
  bool localMediaLive = false;
  // Sees every typed message of the page before it is handled (tests).
  std::function<void(nlohmann::json const&)> pageObserver;
  // Frames acknowledged, for the self-check and tests.
  std::uint64_t framesAcked = 0;
  // The Home button's handler, removed when the page closes.
  ui::event_token homeToken{};
  ui::event_token closedToken{};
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
  ui::Grid pageRoot() const override { return root; }
  std::string const& currentPage() const override { return pageMode; }
  CallSeat callSeat() const override { return {call.joined, call.room, call.client}; }
  nlohmann::json const& contactDirectory() const override { return contacts.directory; }
  void nameRoom(std::u16string const& title) override;
  void openChat(std::string person, std::u16string name, std::string knownConversation) override;

  void openPage();
  void startEngine();
  void openFailed(std::u16string const& text);
  ui::fire_and_forget runSelfCheck();
  // The checks of the design preview's sample account, after its capture;
  // throws the failed check's text.
  ui::IAsyncAction runDesignChecks();
  // A report of the self-check: the lines, each ended by a line feed unless
  // ended is false.
  void writeReport(char const* name, std::string const& text, bool ended = true) const override;
  // The owner's report folder, beside the program when it names none.
  std::filesystem::path reportsFolder() const;
  void complete(nlohmann::json const& message, nlohmann::json const& request, std::string const& action,
                nlohmann::json const& result, std::string const& error);
  void writeDiagnostics(nlohmann::json message) const;
  void grantMedia(bool granted);
  void schedulePermissionCheck();
  void postToPage(nlohmann::json const& message);
};

}  // namespace nativeui
