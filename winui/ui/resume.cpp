#include "ui/resume.h"

#include <thread>

#include "ui/foundation.h"

namespace ui {

namespace {
[[noreturn]] void throwRefused() { throw hresult_error(kNoTaskQueue, u"The dispatcher queue has shut down."); }
}  // namespace

void resume_after::await_suspend(std::coroutine_handle<> h) {
  timer_ = dispatcher_.CreateTimer();
  timer_.Interval(delay_);
  timer_.IsRepeating(false);
  // The tick only posts the resume: the coroutine then runs from the queue,
  // never inside the timer's own event.
  timer_.Tick([h, dispatcher = dispatcher_, refused = refused_](DispatcherQueueTimer const& t, IInspectable const&) {
    t.Stop();
    if (!dispatcher.TryEnqueue([h] { h.resume(); })) {
      *refused = true;
      DispatcherQueueTimer const keep = t;  // the coroutine's frame held the last reference
      h.resume();
    }
  });
  timer_.Start();
}

void resume_after::await_resume() const {
  if (*refused_) throwRefused();
}

void resume_background::await_suspend(std::coroutine_handle<> h) const {
  std::thread([h] { h.resume(); }).detach();
}

bool resume_foreground::await_suspend(std::coroutine_handle<> h) {
  // Once queued the coroutine may already run on the other thread: nothing
  // of this awaiter is touched after a successful enqueue.
  DispatcherQueue const dispatcher = dispatcher_;
  if (dispatcher.TryEnqueue([h] { h.resume(); })) return true;
  refused_ = true;
  return false;
}

void resume_foreground::await_resume() const {
  if (refused_) throwRefused();
}

}  // namespace ui
