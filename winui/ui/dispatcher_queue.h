#pragma once
// DispatcherQueue: the UI thread's queue. TryEnqueue may be called from any
// thread; jobs run on the UI thread in the order each thread posted them, and
// TryEnqueue returns false once the queue has been shut down.
// DispatcherQueueTimer ticks on the UI thread.
#include <functional>

#include "ui/events.h"
#include "ui/object.h"

namespace ui {

enum class DispatcherQueuePriority { Low = -10, Normal = 0, High = 10 };
using DispatcherQueueHandler = std::function<void()>;

class DispatcherQueueTimer : public IInspectable {
  UI_HANDLE(DispatcherQueueTimer, IInspectable)
  TimeSpan Interval() const;
  void Interval(TimeSpan v) const;
  bool IsRepeating() const;
  void IsRepeating(bool v) const;
  bool IsRunning() const;
  // Starts the timer, or restarts it when it runs.
  void Start() const;
  void Stop() const;
  event_token Tick(std::function<void(DispatcherQueueTimer const&, IInspectable const&)> const& h) const;
  void Tick(event_token const& t) const noexcept;
};

class DispatcherQueue : public IInspectable {
  UI_HANDLE(DispatcherQueue, IInspectable)
  bool TryEnqueue(DispatcherQueueHandler handler) const;
  bool TryEnqueue(DispatcherQueuePriority priority, DispatcherQueueHandler handler) const;
  bool HasThreadAccess() const;
  DispatcherQueueTimer CreateTimer() const;
  // The UI thread's queue when called on the UI thread, else empty.
  static DispatcherQueue GetForCurrentThread();
};

class DispatcherQueueController : public IInspectable {
  UI_HANDLE(DispatcherQueueController, IInspectable)
  // Makes the calling thread (which runs the Qt event loop) a UI thread.
  static DispatcherQueueController CreateOnCurrentThread();
  ui::DispatcherQueue DispatcherQueue() const;
  // Jobs not yet run are dropped; later TryEnqueue calls return false.
  void ShutdownQueue() const;
};

}  // namespace ui
