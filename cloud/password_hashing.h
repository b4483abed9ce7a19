#pragma once
// The slow password hashes run on a few threads of their own; the request
// that needs one first takes a place in their queue and then waits for its
// result. Places are few, so that a flood of password checks holds up only a
// few of the server's request workers and a check that comes after the flood
// waits behind a handful of hashes, not behind the whole flood; and one caller
// holds only a share of them at once, so that a flood from one address cannot
// take them all. A request without a place is refused at once, before any
// work is spent on it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace halvio_cloud {

class PasswordHashing {
 public:
  // `threads` hashes run at once; at most `waiting` more wait for a thread;
  // one caller holds at most `perCaller` of all these places at once.
  PasswordHashing(std::size_t threads, std::size_t waiting, std::size_t perCaller);
  ~PasswordHashing();
  PasswordHashing(const PasswordHashing&) = delete;
  PasswordHashing& operator=(const PasswordHashing&) = delete;

  // A place in the queue, and with it a share of its caller, held from
  // reserve() until it is dropped; the hashes run with it go one after
  // another.
  class Place {
   public:
    Place(Place&& other) noexcept : owner_(other.owner_), caller_(std::move(other.caller_)) {
      other.owner_ = nullptr;
    }
    Place& operator=(Place&& other) noexcept {
      if (this != &other) {
        if (owner_) owner_->release(caller_);
        owner_ = other.owner_;
        caller_ = std::move(other.caller_);
        other.owner_ = nullptr;
      }
      return *this;
    }
    ~Place() {
      if (owner_) owner_->release(caller_);
    }

    // Runs `work` on a hashing thread and returns its result (or rethrows
    // what it threw).
    template <class Work>
    auto run(Work&& work) -> std::invoke_result_t<Work&> {
      // A place moved from holds nothing, and what it would run would take
      // no share.
      if (!owner_) throw std::logic_error("password hashing without a place");
      using Result = std::invoke_result_t<Work&>;
      auto task = std::make_shared<std::packaged_task<Result()>>([&work] { return work(); });
      auto result = task->get_future();
      owner_->enqueue([task] { (*task)(); });
      return result.get();
    }

   private:
    friend class PasswordHashing;
    Place(PasswordHashing& owner, std::optional<std::string> caller) : owner_(&owner), caller_(std::move(caller)) {}
    PasswordHashing* owner_;
    std::optional<std::string> caller_;
  };

  // A place for a hash of this caller (nothing: a caller that is not told
  // apart, held only to the total); nothing when every place is taken or the
  // caller already holds its share.
  std::optional<Place> reserve(const std::optional<std::string>& caller);

 private:
  void enqueue(std::function<void()> job);
  void release(const std::optional<std::string>& caller);
  void serve();

  const std::size_t capacity_;  // running and waiting
  const std::size_t perCaller_;
  std::size_t taken_ = 0;
  std::map<std::string, std::size_t> takenBy_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace halvio_cloud
