#pragma once
// One timer for every animation of the process (storyboards, progress
// rings): it ticks at the display's pace while anything is animating and
// stops when nothing is.
#include <cstdint>
#include <functional>

namespace ui::detail {

// The callback gets the milliseconds since the clock started; returning
// false ends the subscription.
int64_t animate(std::function<bool(double nowMs)> tick);
void stopAnimating(int64_t id);
// Subscribers now; the clock's timer runs exactly while this is above zero.
size_t animationCount();
// True while the clock runs its subscribers: layout passes they cause run
// right after them, in the same turn of the event loop.
bool frameClockTicking();
// Set by the layout: runs the passes scheduled during a tick.
void setAfterFrameTick(void (*run)());

}  // namespace ui::detail
