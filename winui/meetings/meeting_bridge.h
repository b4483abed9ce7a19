#pragma once
// The page bridge: the hidden browser with the meeting page, its readiness
// and restart after it died, the page's messages and calls (run as
// background jobs that touch no member and answer through the UI queue),
// the camera and microphone permission window, the diagnostics file and the
// test run's reports. Of the rest of the page it knows only the page link
// and the few events it hands on to the page.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/meeting_browser.h"
#include "meetings/page_link.h"

namespace nativeui {

// The page's private origin; no real server answers it.
inline constexpr char const* meetingOrigin = "https://halvio-meeting.local/";

// The calls the page may make, in this order.
bool meetingActionAllowed(std::string const& action);

// Whether camera and microphone stay granted: inside the window a command
// opened, or while the page still holds a live local device (taking the
// permission away would end it).
bool meetingMediaAllowed(std::int64_t now, std::int64_t deadline, bool localMediaLive);

// Whether a command still means something once no page runs (a new page
// has no preview to stop, no call to leave, no tile to focus).
bool meetingControlNeedsPage(std::string const& action);

// Whether a command starts or joins a call.
bool meetingControlStarts(std::string const& action);

// Whether a command takes back an earlier one that still waits for the
// page: stopping the preview takes back its start, leaving takes back a
// call that has not begun.
bool meetingControlWithdraws(std::string const& action, std::string const& waiting);

// Whether a "native-state" message shows a live local microphone, camera
// or device preview.
bool nativeStateHasLocalMedia(nlohmann::json const& state);

// What the bridge hands on to the page it serves.
class MeetingBridgeHost {
 public:
  virtual ~MeetingBridgeHost() = default;

  // A typed message of the page for the native side: "video-frame",
  // "native-devices" or "native-state".
  virtual void pageMessage(std::string const& type, nlohmann::json message) = 0;
  // The page asked the core for a call action, before the job runs.
  virtual void callAsked(std::string const& action) = 0;
  // Its answer (error empty on success), before the page gets it.
  virtual void callAnswered(std::string const& action, nlohmann::json const& request, nlohmann::json const& result,
                            std::string const& error) = 0;
  // The room of a pending invitation (UTF-8), "" for none.
  virtual std::string inviteCode() const = 0;
  // The browser runs and loads the page; restarted: after it had died.
  virtual void engineStarted(bool restarted) = 0;
  // The browser could not be started; the next command tries again.
  virtual void engineFailed(std::u16string const& text) = 0;
  // The page has loaded (again): commands reach it from now on. Called
  // before the commands that waited for it are sent.
  virtual void pageOpened() = 0;
  // The page loaded for the first time with no command waiting.
  virtual void pageLoaded() = 0;
  // The browser went away by itself; the call is over.
  virtual void engineStopped() = 0;
};

class MeetingBridge {
 public:
  MeetingBridge(MeetingPageLink& page, MeetingBridgeHost& host, bool desktopCall, bool autoJoin)
      : autoJoin(autoJoin), page(page), host(host), desktopCall(desktopCall) {}

  // Starts the hidden browser with the page: at the open, and again after
  // it died, at the next thing the user does on the page.
  void start();
  // The page's web message: the calling document's origin and the JSON.
  void request(std::string const& source, std::string const& message);
  // A request of the page to the origin; nothing = no response.
  std::optional<browser::WebResourceResponse> serveResource(std::string const& uri);
  // True cancels the navigation.
  bool onNavigationStarting(std::string const& uri) const;
  void onNavigationCompleted();
  // The browser went away by itself.
  void onBrowserStopped();
  // Takes camera and microphone away once their window has passed and no
  // local device is live; called by the permission timer.
  void checkPermissionWindow();
  void sendControl(nlohmann::json command);
  // A start or join the user gave has not ended yet: it waits for a page,
  // is on its way to it, or the page is still going into the room.
  bool startWaiting() const;
  void evaluateControl(nlohmann::json command);
  void ackFrame(nlohmann::json const& sequence);
  // A report of the self-check: the lines, each ended by a line feed unless
  // ended is false.
  void writeReport(char const* name, std::string const& text, bool ended = true) const;
  // The owner's report folder, beside the program when it names none.
  std::filesystem::path reportsFolder() const;
  // Closes the browser; release also lets it go.
  void close();
  void release();
  // Ends the page that runs, as if its browser had gone, but quietly: the
  // next command that needs a page starts a new one. False when none ran.
  bool retire();

  // The hidden browser with its page (the embedded control and its
  // environment in one).
  std::shared_ptr<browser::MeetingBrowser> webView;
  // Counts the pages let go of: a call is answered only to the page that
  // made it, never to one started after it.
  std::uint64_t pagesGone = 0;
  bool pageReady = false;
  // No browser runs (it died, or could not be started); the next command
  // that needs the page starts one.
  bool engineStopped = false;
  bool engineStarting = false;
  // A browser ran before: a new one is a restart.
  bool engineEverRan = false;
  // The page being loaded is a restarted one: commands wait for it.
  bool reloading = false;
  // The commands given since the engine stopped, in order: each is sent
  // once the new page has loaded, unless a later one took it back or that
  // browser died before its page loaded.
  std::vector<nlohmann::json> waitingControls;
  // Of the page loaded now: the start and join commands sent to it, and as
  // its last "native-state" told, how many of them it has received and
  // whether it is going into a room.
  std::int64_t startsSent = 0;
  std::int64_t startsReceived = 0;
  bool pageStarting = false;
  // The page of the first browser joins the invitation's room by itself
  // (its bootstrap says so); a page made by a restart joins only when the
  // user asks.
  bool autoJoin;
  std::int64_t permissionDeadline = 0;
  // Camera and microphone are granted in the browser right now.
  bool mediaGranted = false;
  // The last "native-state" showed a live local device.
  bool localMediaLive = false;
  // Sees every typed message of the page before it is handled (tests).
  std::function<void(nlohmann::json const&)> pageObserver;
  // Frames acknowledged, for the self-check and tests.
  std::uint64_t framesAcked = 0;

 private:
  // This bridge, holding the page alive.
  std::shared_ptr<MeetingBridge> self() { return {page.keepAlive(), this}; }
  void complete(nlohmann::json const& message, nlohmann::json const& request, std::string const& action,
                nlohmann::json const& result, std::string const& error);
  void writeDiagnostics(nlohmann::json message) const;
  void grantMedia(bool granted);
  void schedulePermissionCheck();
  void postToPage(nlohmann::json const& message);
  // Lets go of the page and of all that waited for it or was granted to it.
  void forgetPage();

  MeetingPageLink& page;
  MeetingBridgeHost& host;
  bool const desktopCall;
};

}  // namespace nativeui
