/*
 * Runs jobs on the UI thread through Qt's event loop. Each posted job is wrapped in an InvokeEvent
 * and sent to an InvokeReceiver owned by the queue, which runs it on the receiver's thread and
 * reports any exception instead of letting it leave the loop. CreateOnCurrentThread stores the
 * queue as the process-wide UI queue, under its own mutex; GetForCurrentThread and postToUi read
 * it, and shutdown clears it. The controller must be created on the thread that runs the event
 * loop before anything is posted. DispatcherQueueTimer wraps a QTimer whose timeouts raise Tick on
 * that same thread.
 */
#include "ui/dispatcher_queue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <mutex>

#include "ui/detail/dispatch.h"
#include "ui/detail/dispatcher_impl.h"

namespace ui {

namespace detail {

namespace {

// Registered once, on first use; the function-local static makes every caller, on any thread, get
// the same type id.
int invokeEventType() {
  static int const type = QEvent::registerEventType();
  return type;
}

class InvokeEvent : public QEvent {
 public:
  explicit InvokeEvent(std::function<void()> f) : QEvent(static_cast<QEvent::Type>(invokeEventType())), fn(std::move(f)) {}
  std::function<void()> fn;
};

class InvokeReceiver : public QObject {
 public:
  // Events of any other type go to QObject. Returning true marks the job consumed, even when it
  // threw.
  bool event(QEvent* e) override {
    if (e->type() != invokeEventType()) return QObject::event(e);
    auto* ev = static_cast<InvokeEvent*>(e);
    try {
      if (ev->fn) ev->fn();
    } catch (...) {
      reportUnhandled(std::current_exception());
    }
    return true;
  }
};

// The process-wide UI queue and its mutex are created on first use rather than at static
// initialisation.
std::mutex& currentMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<DispatcherQueueImpl>& currentQueue() {
  static std::shared_ptr<DispatcherQueueImpl> q;
  return q;
}

}  // namespace

// The receiver takes the constructing thread's affinity, so posted jobs run on that thread;
// thread_ records the same thread for hasThreadAccess.
DispatcherQueueImpl::DispatcherQueueImpl() : receiver_(new InvokeReceiver), thread_(QThread::currentThread()) {}

DispatcherQueueImpl::~DispatcherQueueImpl() { shutdown(); }

bool DispatcherQueueImpl::post(std::function<void()> fn, DispatcherQueuePriority priority) {
  // The lock stays held across postEvent, so shutdown cannot delete the receiver between the check
  // and the post.
  std::lock_guard lock(mutex_);
  if (shutdown_ || !receiver_) return false;
  int p = priority == DispatcherQueuePriority::High ? Qt::HighEventPriority
          : priority == DispatcherQueuePriority::Low ? Qt::LowEventPriority
                                                      : Qt::NormalEventPriority;
  QCoreApplication::postEvent(receiver_, new InvokeEvent(std::move(fn)), p);
  return true;
}

bool DispatcherQueueImpl::hasThreadAccess() const noexcept { return QThread::currentThread() == thread_; }

// A second call returns at once. The receiver is taken out under the lock but destroyed outside
// it; off its own thread it is only scheduled with deleteLater.
void DispatcherQueueImpl::shutdown() {
  QObject* r = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return;
    shutdown_ = true;
    r = receiver_;
    receiver_ = nullptr;
  }
  // Deleting the receiver drops the jobs still queued for it.
  if (r) {
    if (QThread::currentThread() == r->thread()) delete r;
    else r->deleteLater();
  }
  std::lock_guard lock(currentMutex());
  // Only this queue is cleared, so a newer UI queue set meanwhile stays.
  if (currentQueue().get() == this) currentQueue().reset();
}

std::shared_ptr<DispatcherQueueImpl> DispatcherQueueImpl::uiQueue() {
  std::lock_guard lock(currentMutex());
  return currentQueue();
}

void DispatcherQueueImpl::setUiQueue(std::shared_ptr<DispatcherQueueImpl> q) {
  std::lock_guard lock(currentMutex());
  currentQueue() = std::move(q);
}

bool postToUi(std::function<void()> fn) {
  auto q = DispatcherQueueImpl::uiQueue();
  // False when no UI queue exists or it has been shut down.
  return q && q->post(std::move(fn), DispatcherQueuePriority::Normal);
}

// ---------------------------------------------------------------- timer

class TimerImpl : public Object {
 public:
  std::string_view typeName() const noexcept override { return "DispatcherQueueTimer"; }
  TimerImpl() {
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      // Holds the timer alive while handlers run, even if a handler drops the last handle to it.
      auto keep = shared_from_this();
      DispatcherQueueTimer h(take, keep);
      try {
        tick(h, IInspectable(nullptr));
      } catch (...) {
        reportUnhandled(std::current_exception());
      }
    });
  }
  QTimer timer;
  Event<DispatcherQueueTimer const&, IInspectable const&> tick;
};

}  // namespace detail

using detail::DispatcherQueueImpl;
using detail::TimerImpl;

UI_DEFINE_IS_TYPE(DispatcherQueue, DispatcherQueueImpl)
UI_DEFINE_IS_TYPE(DispatcherQueueTimer, TimerImpl)
UI_DEFINE_IS_TYPE(DispatcherQueueController, detail::DispatcherControllerImpl)

bool DispatcherQueue::TryEnqueue(DispatcherQueueHandler handler) const {
  return TryEnqueue(DispatcherQueuePriority::Normal, std::move(handler));
}

bool DispatcherQueue::TryEnqueue(DispatcherQueuePriority priority, DispatcherQueueHandler handler) const {
  return detail::impl_of<DispatcherQueueImpl>(*this)->post(std::move(handler), priority);
}

bool DispatcherQueue::HasThreadAccess() const { return detail::impl_of<DispatcherQueueImpl>(*this)->hasThreadAccess(); }

DispatcherQueueTimer DispatcherQueue::CreateTimer() const {
  // The QTimer gets the calling thread's affinity, so a timer is only created on the queue's own
  // thread.
  if (!HasThreadAccess())
    throw hresult_error(hresults::RPC_E_WRONG_THREAD_, u"The application called an interface that was marshalled for a different thread.");
  return DispatcherQueueTimer(detail::take, std::make_shared<TimerImpl>());
}

DispatcherQueue DispatcherQueue::GetForCurrentThread() {
  auto q = DispatcherQueueImpl::uiQueue();
  // Empty when no UI queue exists or the caller is not on its thread.
  if (!q || !q->hasThreadAccess()) return nullptr;
  return DispatcherQueue(detail::take, q);
}

TimeSpan DispatcherQueueTimer::Interval() const {
  return std::chrono::milliseconds(detail::impl_of<TimerImpl>(*this)->timer.interval());
}
void DispatcherQueueTimer::Interval(TimeSpan v) const {
  // Truncates to whole milliseconds and clamps to QTimer's int range: 1.5 s gives 1500, 999 µs
  // gives 0, a negative span gives 0.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(v).count();
  detail::impl_of<TimerImpl>(*this)->timer.setInterval(static_cast<int>(std::clamp<int64_t>(ms, 0, INT32_MAX)));
}
bool DispatcherQueueTimer::IsRepeating() const { return !detail::impl_of<TimerImpl>(*this)->timer.isSingleShot(); }
void DispatcherQueueTimer::IsRepeating(bool v) const { detail::impl_of<TimerImpl>(*this)->timer.setSingleShot(!v); }
bool DispatcherQueueTimer::IsRunning() const { return detail::impl_of<TimerImpl>(*this)->timer.isActive(); }
void DispatcherQueueTimer::Start() const { detail::impl_of<TimerImpl>(*this)->timer.start(); }
void DispatcherQueueTimer::Stop() const { detail::impl_of<TimerImpl>(*this)->timer.stop(); }
event_token DispatcherQueueTimer::Tick(
    std::function<void(DispatcherQueueTimer const&, IInspectable const&)> const& h) const {
  return detail::impl_of<TimerImpl>(*this)->tick.add(h);
}
void DispatcherQueueTimer::Tick(event_token const& t) const noexcept { detail::impl_of<TimerImpl>(*this)->tick.remove(t); }

DispatcherQueueController DispatcherQueueController::CreateOnCurrentThread() {
  auto c = std::make_shared<detail::DispatcherControllerImpl>();
  c->queue = std::make_shared<DispatcherQueueImpl>();
  // Replaces any earlier UI queue without shutting it down.
  DispatcherQueueImpl::setUiQueue(c->queue);
  return DispatcherQueueController(detail::take, c);
}

DispatcherQueue DispatcherQueueController::DispatcherQueue() const {
  return ui::DispatcherQueue(detail::take, detail::impl_of<detail::DispatcherControllerImpl>(*this)->queue);
}

void DispatcherQueueController::ShutdownQueue() const {
  // The controller keeps its queue object; once it is shut down, posts to it return false.
  detail::impl_of<detail::DispatcherControllerImpl>(*this)->queue->shutdown();
}

}  // namespace ui
