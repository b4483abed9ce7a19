/*
 * Wraps a core handle in a shared_ptr whose deleter calls hv_close, so every copy of a holder
 * shares one handle that closes with its last share. A mutex guards each holder's pointer; copies
 * and moves read or empty the source under its lock, then install into the target under its own,
 * never holding both.
 */
#include "shell/core_connection.h"

#include <utility>

#include "shell/core_library.h"

namespace {

// Null yields an empty share, so no deleter runs; the deleter skips hv_close once coreLibrary is
// gone.
std::shared_ptr<void> share(void* handle) {
  if (!handle) return {};
  return std::shared_ptr<void>(handle, [](void* raw) {
    if (coreLibrary) coreLibrary->hv_close(raw);
  });
}

}  // namespace

CoreConnection::CoreConnection(void* handle) : handle_(share(handle)) {}

CoreConnection::CoreConnection(CoreConnection const& other) {
  std::lock_guard<std::mutex> hold(other.lock_);
  handle_ = other.handle_;
}

CoreConnection::CoreConnection(CoreConnection&& other) noexcept : handle_(other.take()) {}

CoreConnection& CoreConnection::operator=(CoreConnection const& other) {
  if (this == &other) return *this;
  std::shared_ptr<void> copy;
  {
    std::lock_guard<std::mutex> hold(other.lock_);
    copy = other.handle_;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    handle_.swap(copy);
  }
  // `copy` now holds the share this holder had: released outside the lock,
  // as the release may close the handle and wait for the core.
  return *this;
}

CoreConnection& CoreConnection::operator=(CoreConnection&& other) noexcept {
  if (this == &other) return *this;
  // The old share swapped into `moved` is released on return, after the lock is dropped.
  std::shared_ptr<void> moved = other.take();
  {
    std::lock_guard<std::mutex> hold(lock_);
    handle_.swap(moved);
  }
  return *this;
}

CoreConnection::~CoreConnection() = default;

void* CoreConnection::get() const {
  std::lock_guard<std::mutex> hold(lock_);
  return handle_.get();
}

void CoreConnection::reset() { take(); }

// Leaves this holder empty; the caller releases the returned share, and any hv_close it runs,
// outside the lock.
std::shared_ptr<void> CoreConnection::take() {
  std::shared_ptr<void> out;
  std::lock_guard<std::mutex> hold(lock_);
  out.swap(handle_);
  return out;
}
