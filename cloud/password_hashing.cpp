#include "password_hashing.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>

namespace halvio_cloud {
namespace {

// Callers remembered beyond those that hold or wait: enough for every
// address of a flood or a crowd to keep its count of requests. Past it the
// half that asked least is forgotten, which only moves them up the line.
constexpr std::size_t kRememberedCallers = 4096;

constexpr long long kSlotSeconds = 10;

const Clock& wallClock() {
  static const Clock clock;
  return clock;
}

}  // namespace

void PasswordHashing::Caller::count(long long now) {
  const long long at = now / kSlotSeconds;
  const long long slots = static_cast<long long>(asked.size());
  // A clock set back counts on in the latest slot.
  if (at > slot) {
    for (long long s = slot + 1; s <= std::min(at, slot + slots); ++s) asked[static_cast<std::size_t>(s % slots)] = 0;
    slot = at;
  }
  auto& latest = asked[static_cast<std::size_t>(slot % slots)];
  if (latest < UINT16_MAX) ++latest;
}

int PasswordHashing::Caller::askedWithinAMinute(long long now) const {
  const long long slots = static_cast<long long>(asked.size());
  const long long age = std::max(0LL, now / kSlotSeconds - slot);
  int sum = 0;
  for (long long s = slot; s > slot - (slots - age); --s) sum += asked[static_cast<std::size_t>(s % slots)];
  return sum;
}

// One request in the line, on the stack of the worker that waits.
struct PasswordHashing::Waiter {
  Waiter(const std::optional<std::string>& caller, const Caller* record, bool guessing, std::uint64_t arrival)
      : caller(&caller), record(record), guessing(guessing), arrival(arrival) {}

  const std::optional<std::string>* caller;
  const Caller* record;   // its caller's, kept while it waits; none for a caller not told apart
  bool guessing;
  std::uint64_t arrival;  // the order of coming
  enum class State { waiting, granted, refused } state = State::waiting;
  std::condition_variable wake;

  // The order of the line (see the header), taken from the caller's record
  // as it is now: a caller that keeps asking while it waits drops back.
  bool before(const Waiter& other, long long now) const {
    const auto rank = [now](const Waiter& w) {
      return std::make_tuple(w.guessing, w.record ? w.record->askedWithinAMinute(now) : 0,
                             w.record ? w.record->servedAt : 0, w.arrival);
    };
    return rank(*this) < rank(other);
  }
};

PasswordHashing::PasswordHashing(std::size_t threads, std::size_t waiting, std::size_t perCaller)
    : PasswordHashing(threads, waiting, perCaller, Line{}) {}

PasswordHashing::PasswordHashing(std::size_t threads, std::size_t waiting, std::size_t perCaller, Line line)
    : PasswordHashing(threads, waiting, perCaller, line, wallClock()) {}

PasswordHashing::PasswordHashing(std::size_t threads, std::size_t waiting, std::size_t perCaller, Line line,
                                 const Clock& clock)
    : capacity_(threads + waiting), perCaller_(perCaller), line_(line), clock_(clock) {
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

PasswordHashing::Caller* PasswordHashing::callerLocked(const std::optional<std::string>& caller) {
  return caller ? &callers_[*caller] : nullptr;
}

void PasswordHashing::grantLocked(const std::optional<std::string>& caller) {
  ++taken_;
  ++turn_;
  if (Caller* mine = callerLocked(caller)) {
    ++mine->held;
    mine->servedAt = turn_;
  }
}

std::optional<PasswordHashing::Place> PasswordHashing::reserve(const std::optional<std::string>& caller,
                                                               bool guessing) {
  const long long now = clock_.now();
  std::unique_lock lock(mutex_);
  forgetLocked(now);
  Caller* const mine = callerLocked(caller);
  if (mine) {
    mine->count(now);
    mine->askedAt = ++asks_;
  }
  // A free place with nobody able to take it from the line: the line holds
  // only callers that already have their share.
  if (taken_ < capacity_ && (!mine || mine->held < perCaller_)) {
    grantLocked(caller);
    return Place(*this, caller);
  }
  if (line_.length == 0 || line_.patience.count() <= 0) return std::nullopt;
  if (mine && mine->waiting >= perCaller_) return std::nullopt;
  Waiter waiter(caller, mine, guessing, ++arrivals_);
  if (waiters_.size() >= line_.length) {
    const auto last = std::max_element(waiters_.begin(), waiters_.end(),
                                       [now](const Waiter* a, const Waiter* b) { return a->before(*b, now); });
    if (!waiter.before(**last, now)) return std::nullopt;
    Waiter& pushedOut = **last;
    leaveLineLocked(pushedOut);
    pushedOut.state = Waiter::State::refused;
    pushedOut.wake.notify_one();
  }
  waiters_.push_back(&waiter);
  if (mine) ++mine->waiting;
  const auto deadline = std::chrono::steady_clock::now() + line_.patience;
  waiter.wake.wait_until(lock, deadline, [&] { return waiter.state != Waiter::State::waiting; });
  if (waiter.state == Waiter::State::granted) return Place(*this, caller);
  if (waiter.state == Waiter::State::waiting) leaveLineLocked(waiter);
  return std::nullopt;
}

void PasswordHashing::leaveLineLocked(Waiter& waiter) {
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
  if (Caller* mine = callerLocked(*waiter.caller)) --mine->waiting;
}

void PasswordHashing::handOutLocked() {
  const long long now = clock_.now();
  while (taken_ < capacity_) {
    Waiter* next = nullptr;
    for (Waiter* waiter : waiters_) {
      if (waiter->record && waiter->record->held >= perCaller_) continue;
      if (!next || waiter->before(*next, now)) next = waiter;
    }
    if (!next) return;
    leaveLineLocked(*next);
    grantLocked(*next->caller);
    next->state = Waiter::State::granted;
    next->wake.notify_one();
  }
}

void PasswordHashing::release(const std::optional<std::string>& caller) {
  std::lock_guard lock(mutex_);
  --taken_;
  if (Caller* mine = callerLocked(caller)) --mine->held;
  handOutLocked();
}

void PasswordHashing::forgetLocked(long long now) {
  if (callers_.size() <= kRememberedCallers) return;
  // Of the callers that hold and wait for nothing, the half that asked least
  // in the last minute, and of those alike the ones that asked longest ago:
  // forgetting them moves only them up the line, while a crowd's counts stay.
  using Mark = std::pair<int, std::uint64_t>;
  std::vector<Mark> idle;
  for (const auto& [name, c] : callers_)
    if (c.held == 0 && c.waiting == 0) idle.emplace_back(c.askedWithinAMinute(now), c.askedAt);
  if (idle.empty()) return;
  const auto middle = idle.begin() + static_cast<std::ptrdiff_t>(idle.size() / 2);
  std::nth_element(idle.begin(), middle, idle.end());
  const Mark least = *middle;
  std::erase_if(callers_, [least, now](const auto& entry) {
    const Caller& c = entry.second;
    return c.held == 0 && c.waiting == 0 && Mark(c.askedWithinAMinute(now), c.askedAt) <= least;
  });
}

std::size_t PasswordHashing::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

std::size_t PasswordHashing::callersKnown() const {
  std::lock_guard lock(mutex_);
  return callers_.size();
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
