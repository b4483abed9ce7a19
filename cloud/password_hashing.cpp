#include "password_hashing.h"

namespace halvio_cloud {

PasswordHashing::PasswordHashing(std::size_t threads, std::size_t waiting, std::size_t perCaller)
    : capacity_(threads + waiting), perCaller_(perCaller) {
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

std::optional<PasswordHashing::Place> PasswordHashing::reserve(const std::optional<std::string>& caller) {
  std::lock_guard lock(mutex_);
  if (taken_ >= capacity_) return std::nullopt;
  if (caller) {
    auto& mine = takenBy_[*caller];
    if (mine >= perCaller_) return std::nullopt;
    ++mine;
  }
  ++taken_;
  return Place(*this, caller);
}

void PasswordHashing::release(const std::optional<std::string>& caller) {
  std::lock_guard lock(mutex_);
  --taken_;
  if (!caller) return;
  const auto found = takenBy_.find(*caller);
  if (found != takenBy_.end() && --found->second == 0) takenBy_.erase(found);
}

void PasswordHashing::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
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

}  // namespace halvio_cloud
