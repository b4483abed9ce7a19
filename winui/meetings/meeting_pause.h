#pragma once
// A pause of the meetings page's self-check: waits on the owner's timer and
// resumes on the UI thread, so every step of the check runs there. A page
// closed meanwhile (the window closed by hand) is the caller's to notice.
#include <chrono>
#include <coroutine>

#include "meetings/meeting_owner.h"

namespace nativeui {

struct MeetingPause {
  MeetingOwner* owner;
  std::chrono::milliseconds delay;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> resume) const { owner->postAfter(delay, [resume] { resume.resume(); }); }
  void await_resume() const noexcept {}
};

}  // namespace nativeui
