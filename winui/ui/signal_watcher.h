#pragma once
// Turns process signals (SIGINT, SIGTERM …) into calls on the UI thread, so
// that the program can close its windows in order instead of dying inside
// whatever the signal interrupted. One watcher at a time; create and destroy
// it on the UI thread, while the application exists.
#include <functional>
#include <initializer_list>

namespace ui {

class SignalWatcher {
 public:
  SignalWatcher(std::initializer_list<int> watched, std::function<void(int)> handler);
  // Puts the signals' earlier dispositions back.
  ~SignalWatcher();
  SignalWatcher(SignalWatcher const&) = delete;
  SignalWatcher& operator=(SignalWatcher const&) = delete;

 private:
  struct State;
  State* state_;
};

}  // namespace ui
