#pragma once
// The shared state of a dispatcher queue. Posting takes a lock so that a
// post either lands before the shutdown or reports false.
#include <QObject>
#include <QThread>
#include <functional>
#include <memory>
#include <mutex>

#include "ui/dispatcher_queue.h"
#include "ui/events.h"

namespace ui::detail {

class DispatcherQueueImpl : public Object {
 public:
  DispatcherQueueImpl();
  ~DispatcherQueueImpl() override;
  std::string_view typeName() const noexcept override { return "DispatcherQueue"; }

  bool post(std::function<void()> fn, DispatcherQueuePriority priority);
  bool hasThreadAccess() const noexcept;
  void shutdown();

  static std::shared_ptr<DispatcherQueueImpl> uiQueue();
  static void setUiQueue(std::shared_ptr<DispatcherQueueImpl> q);

 private:
  std::mutex mutex_;
  bool shutdown_ = false;
  QObject* receiver_;
  QThread* thread_;
};

class DispatcherControllerImpl : public Object {
 public:
  std::string_view typeName() const noexcept override { return "DispatcherQueueController"; }
  std::shared_ptr<DispatcherQueueImpl> queue;
};

}  // namespace ui::detail
