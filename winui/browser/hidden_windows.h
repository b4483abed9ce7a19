#pragma once
// Keeps the top-level windows of one browser process off the user's screen
// under a real window manager: each one is withdrawn (unmapped, and the
// manager told to let it go) as soon as it is mapped, so it is never listed,
// focused or closable. Hints and off-screen positions alone are not enough:
// managers pull windows back onto the screen. What the browser captures of
// the screen is the screen itself, which its own window does not need to be
// on.
//
// A thread of its own with its own X connection watches the display named
// by $DISPLAY; without a display there is nothing to hide.
#include <sys/types.h>

#include <atomic>
#include <thread>

namespace browser {

class HiddenWindows {
 public:
  explicit HiddenWindows(pid_t browserPid);
  ~HiddenWindows();
  HiddenWindows(HiddenWindows const&) = delete;
  HiddenWindows& operator=(HiddenWindows const&) = delete;

  // Windows withdrawn so far (tests).
  int withdrawn() const { return count.load(); }

 private:
  void run(void* connection);

  pid_t pid;
  int wake[2] = {-1, -1};
  std::atomic<int> count{0};
  std::thread watcher;
};

}  // namespace browser
