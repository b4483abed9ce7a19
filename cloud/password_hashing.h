#pragma once
// The slow password hashes run on a few threads of their own; the request
// that needs one waits for its result. Only a few hashes may wait at once:
// past that a request is refused at once, so that a flood of password checks
// holds up only a few of the server's request workers and every other request
// (and the sign-in that comes after the flood) is still answered promptly.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace halvio_cloud {

class PasswordHashing {
 public:
  // `threads` hashes run at once; at most `waiting` more wait for a thread
  // (counted from when they are handed over, so a burst that comes before the
  // threads take the first is held to the same number).
  PasswordHashing(std::size_t threads, std::size_t waiting);
  ~PasswordHashing();
  PasswordHashing(const PasswordHashing&) = delete;
  PasswordHashing& operator=(const PasswordHashing&) = delete;

  // Runs `work` on a hashing thread and returns its result (or rethrows what
  // it threw); nothing, without running it, when the queue is full.
  template <class Work>
  auto run(Work&& work) -> std::optional<std::invoke_result_t<Work&>> {
    using Result = std::invoke_result_t<Work&>;
    auto promise = std::make_shared<std::promise<Result>>();
    auto result = promise->get_future();
    // The place is given back before the answer, so that a request that
    // follows its answer at once finds it free.
    if (!enqueue([this, &work, promise] {
          try {
            Result value = work();
            finished();
            promise->set_value(std::move(value));
          } catch (...) {
            finished();
            promise->set_exception(std::current_exception());
          }
        }))
      return std::nullopt;
    return result.get();
  }

 private:
  bool enqueue(std::function<void()> job);
  void finished();
  void serve();

  const std::size_t capacity_;  // running and waiting
  std::size_t taken_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace halvio_cloud
