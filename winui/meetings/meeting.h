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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "browser/meeting_browser.h"
#include "meetings/meeting_owner.h"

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

class Meeting : public std::enable_shared_from_this<Meeting> {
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

  void sendControl(nlohmann::json command);
  void evaluateControl(nlohmann::json command);
  void setStatus(std::u16string const& text);
  void updateCallButton();
  void settings();
  void applyNativeState(nlohmann::json const& state);
  void applyDevices(nlohmann::json const& devices);
  void showFrame(nlohmann::json const& frame);
  void ackFrame(nlohmann::json const& sequence);

  // Members, in declaration order.
  bool settingsOpen = false;
  MeetingOwner* main;
  // The hidden browser with its page (the embedded control and its
  // environment in one).
  std::shared_ptr<browser::MeetingBrowser> webView;
  bool designPreview = false;
  bool bellUnread = false;
  bool closed = false;
  bool callActive = false;
  bool const desktopCall;
  bool pageReady = false;
  bool applyingDevices = false;
  bool savedDevicesApplied = false;
  bool const autoJoin;
  nlohmann::json devicePreferences = nlohmann::json::object();
  nlohmann::json directory = nlohmann::json::object();
  std::int64_t permissionDeadline = 0;
  std::string room;
  std::string client;
  std::string focusedPeer;
  std::string screenOwner;
  std::u16string inviteCode;
  bool dragFixture = false;
  std::int32_t fixtureMoves = 0;
  nlohmann::json fixtureDirectory = nlohmann::json::object();
  std::string pageMode = "meetings";
  std::string chatConversation;
  std::string chatPerson;
  std::string renderedChat;
  std::u16string chatPersonName;
  nlohmann::json chatMessages = nlohmann::json::array();
  std::set<std::string> selectedMessages;
  bool selectionMode = false;
  bool chatPollInFlight = false;
  bool chatSendInFlight = false;
  bool groupAreaSeparate = false;
  std::map<std::string, bool> groupExpanded;
  bool joined = false;
  std::int64_t callStart = 0;
  bool directoryCollapsed = false;
  bool chatCollapsed = false;
  bool callCollapsed = false;
  bool contactsLoaded = false;
  bool contactsLoading = false;
  std::u16string contactsError;

  // The browser stand-in's own state.
  // The page's browser died: the controller is left for a new one.
  bool engineStopped = false;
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

 private:
  void complete(nlohmann::json const& message, nlohmann::json const& request, std::string const& action,
                nlohmann::json const& result, std::string const& error);
  void writeDiagnostics(nlohmann::json message) const;
  void grantMedia(bool granted);
  void schedulePermissionCheck();
  void postToPage(nlohmann::json const& message);
};

}  // namespace nativeui
