#pragma once
// The slow password hashes run on a few threads of their own; the request
// that needs one first takes a place in their queue and then waits for its
// result. Places are few, so that a flood of password checks holds up only a
// few of the server's request workers and a check that comes after the flood
// waits behind a handful of hashes, not behind the whole flood; and one caller
// holds only a share of them at once, so that a flood from one address cannot
// take them all.
//
// A request that finds every place taken may wait in a short line for one,
// for a bounded time. A freed place goes to the request that comes first in
// this order, not to whoever asks next:
//   1. callers that have not been guessing (the caller says so: wrong
//      passwords of late) before those that have;
//   2. callers with fewer requests in the last minute, answered or refused,
//      before those with more: a flood that asks again the moment it is
//      answered, and a crowd of addresses that each ask every few seconds,
//      drop behind a person who presses a few times;
//   3. the caller served longest ago (one never served first), so addresses
//      alike take turns;
//   4. the request that came first.
// The line is bounded too, since each waiting request holds a worker; when it
// is full, a newcomer that comes before the request that would be served
// last takes its place in line, and that one is refused; else the newcomer
// is.
//
// What is known of the callers is bounded as well: past a few thousand, the
// half that asked least in the last minute is forgotten, which costs them
// nothing but their turn among addresses alike.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

#include "clock.h"

namespace halvio_cloud {

class PasswordHashing {
 public:
  struct Line {
    std::size_t length = 0;  // requests that may wait for a place at once
    std::chrono::milliseconds patience{0};  // the longest one waits
  };

  // `threads` hashes run at once; at most `waiting` more wait for a thread;
  // one caller holds at most `perCaller` of all these places at once, and
  // has at most as many requests in the line. Without a line a request that
  // finds no place is refused at once. A caller's requests of the last
  // minute are counted on `clock` (the back end's, which tests move), else
  // on the wall clock.
  PasswordHashing(std::size_t threads, std::size_t waiting, std::size_t perCaller);
  PasswordHashing(std::size_t threads, std::size_t waiting, std::size_t perCaller, Line line);
  PasswordHashing(std::size_t threads, std::size_t waiting, std::size_t perCaller, Line line, const Clock& clock);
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
  // apart, held only to the total and served in the order it came). Waits in
  // the line when none is free, behind every request that is not `guessing`
  // when it is; nothing when the caller already has its share in the line,
  // when it finds no room there, is pushed out of it, or waits past the
  // line's patience.
  std::optional<Place> reserve(const std::optional<std::string>& caller, bool guessing = false);

  // Requests waiting in the line now.
  std::size_t waiting() const;
  // Callers known now (held to a bound, whatever their number).
  std::size_t callersKnown() const;

 private:
  struct Waiter;
  // What is known of one caller: the places it holds, its requests in the
  // line, when it was last given a place (0: not lately), and its requests
  // of the last minute.
  struct Caller {
    std::size_t held = 0;
    std::size_t waiting = 0;
    std::uint64_t servedAt = 0;
    std::uint64_t askedAt = 0;  // the order of its latest request among all
    // Its requests by the ten seconds they came in, the last six of them
    // in a ring; `slot` is the ten seconds of the latest.
    std::array<std::uint16_t, 6> asked{};
    long long slot = 0;

    void count(long long now);
    int askedWithinAMinute(long long now) const;
  };

  void enqueue(std::function<void()> job);
  void release(const std::optional<std::string>& caller);
  void serve();
  // Only with mutex_ held.
  Caller* callerLocked(const std::optional<std::string>& caller);
  void grantLocked(const std::optional<std::string>& caller);
  void handOutLocked();
  void leaveLineLocked(Waiter& waiter);
  void forgetLocked(long long now);

  const std::size_t capacity_;  // running and waiting
  const std::size_t perCaller_;
  const Line line_;
  const Clock& clock_;
  std::size_t taken_ = 0;
  std::uint64_t turn_ = 0;     // places given so far
  std::uint64_t arrivals_ = 0;  // requests that joined the line so far
  std::uint64_t asks_ = 0;      // requests so far
  std::map<std::string, Caller> callers_;
  std::vector<Waiter*> waiters_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace halvio_cloud
