#pragma once
// A viewer connection's core handle, shared by the session and by every
// thread that calls the core with it. hv_close runs when the last holder lets
// go: a thread that holds a copy may call the core with it for as long as it
// keeps the copy, and no copy ever names a closed handle.
#include <memory>
#include <mutex>
#include <utility>

class CoreConnection {
 public:
  CoreConnection() = default;
  // Takes over a handle of hv_connect; null gives an empty holder.
  explicit CoreConnection(void* handle);
  // Takes a share whose last release does what its owner chose (a stand-in
  // core's handle in tests).
  explicit CoreConnection(std::shared_ptr<void> share) : handle_(std::move(share)) {}
  // Copies and assignments may run on any thread while another thread
  // copies or resets the same holder.
  CoreConnection(CoreConnection const& other);
  CoreConnection(CoreConnection&& other) noexcept;
  CoreConnection& operator=(CoreConnection const& other);
  CoreConnection& operator=(CoreConnection&& other) noexcept;
  ~CoreConnection();

  void* get() const;
  explicit operator bool() const { return get() != nullptr; }
  // Lets go of this holder's share; hv_close runs here when it was the last.
  void reset();

 private:
  std::shared_ptr<void> take();

  mutable std::mutex lock_;
  std::shared_ptr<void> handle_;
};
