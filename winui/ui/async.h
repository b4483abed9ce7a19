#pragma once
// Asynchronous operations on the UI thread: IAsyncOperation<T> and
// IAsyncAction can be awaited with co_await, observed with Completed, and
// written as coroutines (they start at once, as the projection's do).
// fire_and_forget is for handlers that await and return nothing. Everything
// here runs on the UI thread; producers complete operations from the event
// loop, never from inside a Qt event handler.
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "ui/foundation.h"

namespace ui {

enum class AsyncStatus { Started, Completed, Canceled, Error };

namespace detail {

struct Unit {};

template <class T>
struct AsyncState {
  AsyncStatus status = AsyncStatus::Started;
  std::optional<T> value;
  std::exception_ptr error;
  std::vector<std::function<void()>> continuations;

  void finish() {
    auto pending = std::move(continuations);
    continuations.clear();
    for (auto& c : pending) c();
  }
  void complete(T v) {
    if (status != AsyncStatus::Started) return;
    value = std::move(v);
    status = AsyncStatus::Completed;
    finish();
  }
  void fail(std::exception_ptr e) {
    if (status != AsyncStatus::Started) return;
    error = std::move(e);
    status = AsyncStatus::Error;
    finish();
  }
  T results() const {
    if (status == AsyncStatus::Error) std::rethrow_exception(error);
    if (status != AsyncStatus::Completed)
      throw hresult_error(hresults::E_ILLEGAL_METHOD_CALL_, u"A method was called at an unexpected time.");
    return *value;
  }
};

// What an operation and an action share: the state, its status, Completed
// and the waiting half of co_await.
template <class Handle, class T>
class AsyncHandle {
 public:
  using State = AsyncState<T>;

  explicit operator bool() const noexcept { return state_ != nullptr; }
  AsyncStatus Status() const { return state_->status; }

  // Runs at once when the operation has already finished.
  void Completed(std::function<void(Handle const&, AsyncStatus)> handler) const {
    Handle self = static_cast<Handle const&>(*this);
    if (state_->status != AsyncStatus::Started) {
      handler(self, state_->status);
      return;
    }
    state_->continuations.push_back([self, h = std::move(handler)] { h(self, self.Status()); });
  }

  bool await_ready() const noexcept { return state_->status != AsyncStatus::Started; }
  void await_suspend(std::coroutine_handle<> h) const {
    state_->continuations.push_back([h] { h.resume(); });
  }

 protected:
  AsyncHandle() noexcept = default;
  explicit AsyncHandle(std::shared_ptr<State> s) noexcept : state_(std::move(s)) {}

  std::shared_ptr<State> state_;
};

}  // namespace detail

template <class T>
class IAsyncOperation : public detail::AsyncHandle<IAsyncOperation<T>, T> {
  using Base = detail::AsyncHandle<IAsyncOperation<T>, T>;

 public:
  using State = typename Base::State;

  IAsyncOperation(std::nullptr_t = nullptr) noexcept {}
  explicit IAsyncOperation(std::shared_ptr<State> s) noexcept : Base(std::move(s)) {}

  T GetResults() const { return this->state_->results(); }
  T await_resume() const { return this->state_->results(); }

  struct promise_type {
    std::shared_ptr<State> state = std::make_shared<State>();
    IAsyncOperation get_return_object() { return IAsyncOperation(state); }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_value(T v) { state->complete(std::move(v)); }
    void unhandled_exception() { state->fail(std::current_exception()); }
  };
};

class IAsyncAction : public detail::AsyncHandle<IAsyncAction, detail::Unit> {
 public:
  IAsyncAction(std::nullptr_t = nullptr) noexcept {}
  explicit IAsyncAction(std::shared_ptr<State> s) noexcept : AsyncHandle(std::move(s)) {}

  void GetResults() const { state_->results(); }
  void await_resume() const { state_->results(); }

  struct promise_type {
    std::shared_ptr<State> state = std::make_shared<State>();
    IAsyncAction get_return_object() { return IAsyncAction(state); }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() { state->complete({}); }
    void unhandled_exception() { state->fail(std::current_exception()); }
  };
};

// A coroutine whose caller does not wait. An exception that leaves it is
// reported through the application's unhandled-exception path.
struct fire_and_forget {
  struct promise_type {
    fire_and_forget get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept;
  };
};

}  // namespace ui
