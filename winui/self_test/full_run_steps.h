#pragma once
// What the two halves of the full run share.
#include <chrono>
#include <string>

#include "self_test/self_test.h"

namespace nativeui {

// A step's fixed wait, counted apart from the run's own work.
ui::resume_after pause(RunState& state, std::chrono::milliseconds delay);
// A capture, its time counted as the captures'.
ui::IAsyncAction capture(RunState& state, ui::FrameworkElement element, std::u16string name);
// The loopback session against a host of this process, the file centre,
// the report.
ui::IAsyncAction runLoopbackSession(RunState& state);

}  // namespace nativeui
