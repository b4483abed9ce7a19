#include "password_hashing.h"

namespace halvio_cloud {

PasswordHashing::PasswordHashing(std::size_t threads, std::size_t waiting) : capacity_(threads + waiting) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
}

PasswordHashing::~PasswordHashing() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

bool PasswordHashing::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (taken_ >= capacity_) return false;
    ++taken_;
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
  return true;
}

void PasswordHashing::serve() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // The jobs still queued are done first: a request waits for each.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void PasswordHashing::finished() {
  std::lock_guard lock(mutex_);
  --taken_;
}

}  // namespace halvio_cloud
