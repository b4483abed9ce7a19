#pragma once
// What the main window hands each of its concerns (the sharing card, the
// approval queue, recent computers, the audio panel, the account, the support
// centre, the notifications): its window and root grid, its UI queue, its
// host, test mode, the closing flag the core's threads read, and a way to
// tell the user (the connection page's log) and to mark a sidebar entry.
// A concern sees nothing else of the window, so what it may touch is what it
// holds itself and what its own constructor was given.
#include <atomic>
#include <functional>
#include <string_view>

#include "ui/ui.h"

namespace nativeui {

class WindowContext {
 public:
  WindowContext() = default;
  WindowContext(WindowContext const&) = delete;
  WindowContext& operator=(WindowContext const&) = delete;

  // A time-stamped line at the top of the connection page's log.
  virtual void log(std::u16string_view text) = 0;
  // The sidebar's highlight on the named entry.
  virtual void navigate(std::u16string_view page) = 0;
  // Work that needs the host (a click, a first request): run at once when
  // the host is there, else kept in order and run when it arrives; dropped
  // when the window closes or the host cannot be made. UI thread only.
  virtual void whenHostReady(std::function<void()> work) = 0;

  ui::DispatcherQueue dispatcher{nullptr};
  ui::Window window{nullptr};
  ui::FrameworkElement root{nullptr};
  // Set once the core's host is made, which may be after the window is
  // shown; null before and after. Written on the UI thread, read by jobs.
  std::atomic<void*> hostHandle{nullptr};
  bool testMode = false;
  std::atomic<bool> closing{false};

 protected:
  ~WindowContext() = default;
};

}  // namespace nativeui
