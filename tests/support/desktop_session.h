#pragma once
// A person's desktop on a test's Xvfb: a window manager (openbox) managing
// the display, and what a person could see of it, read with the X tools
// (xprop, xdotool) the way an outside observer reads it.
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/child_process.h"

namespace hv::test {

// The whole standard output of a program run to its end (bounded).
std::string programOutput(std::vector<std::string> const& command);

class WindowManager {
 public:
  // Starts openbox on the display and waits until it manages it.
  explicit WindowManager(std::string display);
  ~WindowManager();
  WindowManager(WindowManager const&) = delete;
  WindowManager& operator=(WindowManager const&) = delete;

  // The windows the manager lists as the user's (_NET_CLIENT_LIST).
  std::vector<unsigned long> clients() const;
  // The _NET_WM_PID of a window, when it has one.
  std::optional<pid_t> windowPid(unsigned long window) const;
  // Windows of a process anywhere in the tree; onlyMapped: those viewable.
  std::vector<unsigned long> windowsOf(pid_t pid, bool onlyMapped) const;
  // A window's title (_NET_WM_NAME, else WM_NAME).
  std::string title(unsigned long window) const;

  std::string const& display() const { return name; }

 private:
  std::string name;
  std::optional<ChildProcess> manager;
};

}  // namespace hv::test
