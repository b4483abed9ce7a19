#pragma once
// The application: the Qt application object, the UI font and style, and the
// UI thread's dispatcher queue. Create one on the thread that runs the UI,
// before any element.
#include <exception>
#include <functional>

#include "ui/dispatcher_queue.h"

namespace ui {

class Application {
 public:
  Application(int& argc, char** argv);
  ~Application();
  Application(Application const&) = delete;
  Application& operator=(Application const&) = delete;

  // Runs the event loop until the last window closes or Exit is called;
  // windows still shown then are hidden (no Closed is raised for them).
  int Run();
  static void Exit(int code = 0);
  static Application* Current() noexcept;

  ui::DispatcherQueue DispatcherQueue() const;
  // Shuts the UI dispatcher queue down early (it also happens on destruction).
  void ShutdownDispatcher();

  // Receives exceptions that leave event handlers, posted jobs and
  // fire_and_forget coroutines; by default they are written to stderr.
  static void UnhandledException(std::function<void(std::exception_ptr)> handler);

 private:
  struct State;
  State* state_;
};

}  // namespace ui
