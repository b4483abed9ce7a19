#pragma once
// What happens when the X display goes away under a running program (the
// desktop session ends, the X server dies). Qt's X11 platform then ends the
// process itself, from inside the event loop, with exit(1): the loop never
// returns and the program's own shutdown would never run. The watch runs it
// first: it closes every window (their Closed handlers run, as when the
// user closes them) and calls the handler, on the UI thread, before Qt's
// exit goes on. One watch at a time; create and destroy it on the UI thread
// while the application exists.
#include <functional>

namespace ui {

class DisplayWatch {
 public:
  explicit DisplayWatch(std::function<void()> handler);
  ~DisplayWatch();
  DisplayWatch(DisplayWatch const&) = delete;
  DisplayWatch& operator=(DisplayWatch const&) = delete;
};

}  // namespace ui
