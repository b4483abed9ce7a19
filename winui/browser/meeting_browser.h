#pragma once
// The hidden browser of the meetings page: one chromium page driven over
// DevTools, shaped after the embedded browser control it stands in for.
// It serves every request of the page through the resource handler, keeps
// the page on its origin (another document is answered with "204 No
// Content", which leaves the page where it is), carries the page's
// chrome.webview messages to the program and the program's messages to the
// page, and switches the camera and microphone permissions of the origin.
//
// Threads: create() and every method run on the UI thread; the handlers are
// called there too, through the post function (nothing is called after
// close()). The DevTools traffic itself runs on a reader thread.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "browser/browser_process.h"
#include "browser/devtools_pipe.h"
#include "browser/hidden_windows.h"

namespace browser {

struct WebResourceResponse {
  int status = 200;
  std::string reason = "OK";
  // Header lines as name and value, in order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct BrowserHandlers {
  // A request of the page to the origin; nothing = the request fails.
  std::function<std::optional<WebResourceResponse>(std::string const& uri)> resourceRequested;
  // A document outside the origin; true cancels it (the page stays).
  std::function<bool(std::string const& uri)> navigationStarting;
  // A chrome.webview.postMessage of the page: the calling document's origin
  // followed by "/" ("" for frames other than the main one) and the JSON.
  std::function<void(std::string const& source, std::string const& json)> webMessageReceived;
  // The first load of the page finished, or its navigation failed.
  std::function<void(bool success)> navigationCompleted;
  // The browser went away by itself (killed, crashed).
  std::function<void()> processFailed;
};

// Queues a call on the UI thread; false once the queue is shut down.
using Post = std::function<bool(std::function<void()>)>;

class MeetingBrowser : public std::enable_shared_from_this<MeetingBrowser> {
 public:
  using Ready = std::function<void(std::shared_ptr<MeetingBrowser> browser, std::string const& error)>;

  // Starts the browser now (on the calling thread, which must outlive it:
  // the browser dies with it) and prepares its page on a thread of its own;
  // ready runs on the UI thread with the browser or with the user's text of
  // the failure. The page denies camera, microphone, location and
  // notifications until setMediaPermission says otherwise.
  static void create(LaunchOptions const& options, std::string origin, Post post, BrowserHandlers handlers,
                     Ready ready);

  ~MeetingBrowser();

  void navigate(std::string const& uri);
  // Raises a "message" event on chrome.webview with the object as data.
  // Throws std::runtime_error when the browser is closed or gone.
  void postWebMessageAsJson(nlohmann::json const& message);
  // Calls functionDeclaration in the page's main document with argument as
  // its one argument (handed over as a value: no script is built from
  // data); userGesture gives the page user activation; awaitPromise waits
  // for a promise the function returns. done (optional) runs on the UI
  // thread with the function's value (as JSON) and the protocol error, ""
  // on success; exceptions of the page's own function do not count.
  using Done = std::function<void(nlohmann::json const& value, std::string const& error)>;
  void callFunction(std::string const& functionDeclaration, nlohmann::json const& argument, bool userGesture,
                    Done done = {}, bool awaitPromise = false);
  // "granted" or "denied" for camera and microphone on the origin.
  void setMediaPermission(bool granted, std::function<void(std::string const& error)> done = {});
  // Ends the browser, waits for its whole process group, removes its
  // profile. Handlers are not called afterwards. Idempotent.
  void close();

  pid_t pid() const { return process ? process->pid() : -1; }
  std::filesystem::path profile() const { return process ? process->profile() : std::filesystem::path(); }
  bool closed() const { return closing; }

 private:
  MeetingBrowser(std::unique_ptr<BrowserProcess> process, std::string origin, Post post, BrowserHandlers handlers);
  void prepare(std::chrono::milliseconds answerLimit);
  void onEvent(std::string const& method, nlohmann::json const& params, std::string const& session);
  void onRequestPaused(nlohmann::json const& params);
  void completeNavigation(bool success);
  void postToUi(std::function<void(MeetingBrowser&)> call);

  std::unique_ptr<BrowserProcess> process;
  std::unique_ptr<DevToolsPipe> pipe;
  // A real window (screen capture needs one) that nobody may see.
  std::unique_ptr<HiddenWindows> hiddenWindows;
  std::string origin;       // "https://host/"
  std::string originNoSlash;  // as the browser writes origins
  Post post;
  BrowserHandlers handlers;
  std::string session;
  std::string mainFrame;
  std::atomic<bool> closing{false};
  std::atomic<bool> navigationDone{false};
  // UI thread only: the page was handed to its owner; the browser ended
  // before that.
  bool handedOver = false;
  bool endedEarly = false;
  std::atomic<std::int64_t> mainContext{0};
  // Reader thread only: execution context id -> source text.
  std::map<std::int64_t, std::string> contextSources;
};

}  // namespace browser
