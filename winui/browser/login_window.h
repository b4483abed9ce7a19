#pragma once
// The web login page in a window of the browser the program ships, for
// when the user's default browser cannot show it (it does not start, or it
// would not trust the back end's own CA). The window is the user's: they
// fill the page in and close it. The program only watches it over DevTools:
// whether the page loaded, and whether the window is still there.
//
// Threads: the constructor and every method on the UI thread; the
// callbacks run there too, through the post function, never after close().
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "browser/browser_process.h"
#include "browser/devtools_pipe.h"
#include "browser/meeting_browser.h"

namespace browser {

struct LoginWindowHandlers {
  // The page's document finished loading (once).
  std::function<void()> loaded;
  // The window went away without close(): closed by the user, the
  // browser killed or crashed (once).
  std::function<void()> gone;
};

class LoginWindow : public std::enable_shared_from_this<LoginWindow> {
 public:
  // Starts the browser on options.appUrl. Throws StartError (with the
  // browser layer's text) when it cannot be started.
  static std::shared_ptr<LoginWindow> open(LaunchOptions const& options, Post post, LoginWindowHandlers handlers);
  ~LoginWindow();
  LoginWindow(LoginWindow const&) = delete;
  LoginWindow& operator=(LoginWindow const&) = delete;

  // Ends the browser and removes its profile. Idempotent.
  void close();
  bool closed() const { return closing; }
  pid_t pid() const { return process ? process->pid() : -1; }

 private:
  LoginWindow(std::unique_ptr<BrowserProcess> process, Post post, LoginWindowHandlers handlers);
  void onEvent(std::string const& method, nlohmann::json const& params, std::string const& session);
  void checkLoaded(std::string const& session);
  void reportLoaded();
  void reportGone();

  std::unique_ptr<BrowserProcess> process;
  std::unique_ptr<DevToolsPipe> pipe;
  Post post;
  LoginWindowHandlers handlers;
  std::atomic<bool> closing{false};
  std::atomic<bool> loadedOnce{false};
  std::atomic<bool> goneOnce{false};
  // Reader thread only: the page targets that exist.
  std::set<std::string> pages;
  bool sawPage = false;
};

}  // namespace browser
