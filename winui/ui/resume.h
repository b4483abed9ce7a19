#pragma once
// Awaitables that move a coroutine between threads, shaped like the
// projection's: resume_after(dispatcher, delay) waits on a one-shot timer of
// the UI thread's dispatcher and resumes from its queue; resume_background()
// resumes on a thread of its own; resume_foreground(dispatcher) resumes from
// the dispatcher's queue. A queue that refuses the resume (it has shut down)
// makes the co_await throw hresult_error 0x800701AB, so the coroutine goes
// on where it was and sees the failure.
#include <chrono>
#include <coroutine>

#include "ui/dispatcher_queue.h"

namespace ui {

inline constexpr int32_t kNoTaskQueue = static_cast<int32_t>(0x800701AB);

// Call on the UI thread; the coroutine resumes there after the delay.
class resume_after {
 public:
  resume_after(DispatcherQueue dispatcher, TimeSpan delay) : dispatcher_(std::move(dispatcher)), delay_(delay) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h);
  void await_resume() const;

 private:
  DispatcherQueue dispatcher_;
  TimeSpan delay_;
  DispatcherQueueTimer timer_{nullptr};
  // Shared with the timer's handler, which outlives nothing of the frame.
  std::shared_ptr<bool> refused_ = std::make_shared<bool>(false);
};

// The coroutine goes on on a new thread (detached; it must switch back
// before it touches anything of the UI).
struct resume_background {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const;
  void await_resume() const noexcept {}
};

class resume_foreground {
 public:
  explicit resume_foreground(DispatcherQueue dispatcher) : dispatcher_(std::move(dispatcher)) {}
  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> h);
  void await_resume() const;

 private:
  DispatcherQueue dispatcher_;
  bool refused_ = false;
};

}  // namespace ui
