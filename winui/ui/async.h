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

}  // namespace detail

template <class T>
class IAsyncOperation {
 public:
  using State = detail::AsyncState<T>;

  IAsyncOperation(std::nullptr_t = nullptr) noexcept {}
  explicit IAsyncOperation(std::shared_ptr<State> s) noexcept : state_(std::move(s)) {}

  explicit operator bool() const noexcept { return state_ != nullptr; }
  AsyncStatus Status() const { return state_->status; }
  T GetResults() const { return state_->results(); }

  // Runs at once when the operation has already finished.
  void Completed(std::function<void(IAsyncOperation<T> const&, AsyncStatus)> handler) const {
    auto self = *this;
    if (state_->status != AsyncStatus::Started) {
      handler(self, state_->status);
      return;
    }
    state_->continuations.push_back([self, h = std::move(handler)] { h(self, self.state_->status); });
  }

  bool await_ready() const noexcept { return state_->status != AsyncStatus::Started; }
  void await_suspend(std::coroutine_handle<> h) const {
    state_->continuations.push_back([h] { h.resume(); });
  }
  T await_resume() const { return state_->results(); }

  struct promise_type {
    std::shared_ptr<State> state = std::make_shared<State>();
    IAsyncOperation get_return_object() { return IAsyncOperation(state); }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_value(T v) { state->complete(std::move(v)); }
    void unhandled_exception() { state->fail(std::current_exception()); }
  };

  std::shared_ptr<State> const& state() const noexcept { return state_; }

 private:
  std::shared_ptr<State> state_;
};

class IAsyncAction {
 public:
  using State = detail::AsyncState<detail::Unit>;

  IAsyncAction(std::nullptr_t = nullptr) noexcept {}
  explicit IAsyncAction(std::shared_ptr<State> s) noexcept : state_(std::move(s)) {}

  explicit operator bool() const noexcept { return state_ != nullptr; }
  AsyncStatus Status() const { return state_->status; }
  void GetResults() const { state_->results(); }

  void Completed(std::function<void(IAsyncAction const&, AsyncStatus)> handler) const {
    auto self = *this;
    if (state_->status != AsyncStatus::Started) {
      handler(self, state_->status);
      return;
    }
    state_->continuations.push_back([self, h = std::move(handler)] { h(self, self.state_->status); });
  }

  bool await_ready() const noexcept { return state_->status != AsyncStatus::Started; }
  void await_suspend(std::coroutine_handle<> h) const {
    state_->continuations.push_back([h] { h.resume(); });
  }
  void await_resume() const { state_->results(); }

  struct promise_type {
    std::shared_ptr<State> state = std::make_shared<State>();
    IAsyncAction get_return_object() { return IAsyncAction(state); }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() { state->complete({}); }
    void unhandled_exception() { state->fail(std::current_exception()); }
  };

  std::shared_ptr<State> const& state() const noexcept { return state_; }

 private:
  std::shared_ptr<State> state_;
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
