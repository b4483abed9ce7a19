// The password hashes' queue: its places, by caller and in all, and the work
// run on its threads.
#include "cloud/password_hashing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using halvio_cloud::PasswordHashing;
using namespace std::chrono_literals;

// Until `count` requests wait in the line (bounded: a hung line fails the test).
void waitForLine(const PasswordHashing& hashing, std::size_t count) {
  for (int i = 0; i < 60'000 && hashing.waiting() != count; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(hashing.waiting(), count);
}

// Callers that each wait for a place, note that they got it and give it back
// at once: the notes are the order in which the places were handed out.
class Callers {
 public:
  explicit Callers(PasswordHashing& hashing) : hashing_(hashing) {}
  ~Callers() {
    for (auto& thread : threads_) thread.join();
  }
  void ask(const std::string& name, bool guessing = false) {
    threads_.emplace_back([this, name, guessing] {
      // The place is given back only once the note is written.
      const auto place = hashing_.reserve(name, guessing);
      std::lock_guard lock(lock_);
      notes_.push_back(name + (place ? "" : " refused"));
    });
  }
  // Once every caller has its answer.
  std::vector<std::string> notes() {
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    return notes_;
  }
  // Until `count` callers have their answer.
  std::vector<std::string> notesOnce(std::size_t count) {
    for (int i = 0; i < 60'000; ++i) {
      {
        std::lock_guard lock(lock_);
        if (notes_.size() >= count) return notes_;
      }
      std::this_thread::sleep_for(1ms);
    }
    std::lock_guard lock(lock_);
    return notes_;
  }

 private:
  PasswordHashing& hashing_;
  std::mutex lock_;
  std::vector<std::string> notes_;
  std::vector<std::thread> threads_;
};

TEST(PasswordHashing, OneCallerHoldsItsShareAndOthersTheRestUntilAllAreTaken) {
  PasswordHashing hashing(2, 4, 2);  // six places, two of one caller
  std::vector<PasswordHashing::Place> held;
  for (int i = 0; i < 2; ++i) {
    auto place = hashing.reserve("10.0.0.1");
    ASSERT_TRUE(place) << i;
    held.push_back(std::move(*place));
  }
  // The flooding address is refused; another address is not.
  EXPECT_FALSE(hashing.reserve("10.0.0.1"));
  auto other = hashing.reserve("10.0.0.2");
  ASSERT_TRUE(other);
  held.push_back(std::move(*other));
  // Callers not told apart count only against the total.
  for (int i = 0; i < 3; ++i) {
    auto place = hashing.reserve(std::nullopt);
    ASSERT_TRUE(place) << i;
    held.push_back(std::move(*place));
  }
  EXPECT_FALSE(hashing.reserve("10.0.0.3"));
  EXPECT_FALSE(hashing.reserve(std::nullopt));
  // A place given back is free again, also for the caller that held it.
  held.erase(held.begin());
  {
    auto freed = hashing.reserve("10.0.0.3");
    EXPECT_TRUE(freed);
    EXPECT_FALSE(hashing.reserve("10.0.0.4"));
  }
  EXPECT_TRUE(hashing.reserve("10.0.0.1"));
}

TEST(PasswordHashing, WorkRunsOnTheHashingThreadsAndItsFailureReachesTheCaller) {
  PasswordHashing hashing(2, 4, 2);
  auto place = hashing.reserve("10.0.0.1");
  ASSERT_TRUE(place);
  const auto caller = std::this_thread::get_id();
  EXPECT_NE(place->run([] { return std::this_thread::get_id(); }), caller);
  EXPECT_EQ(place->run([] { return 42; }), 42);
  EXPECT_THROW(place->run([]() -> int { throw std::runtime_error("out of memory"); }), std::runtime_error);
}

TEST(PasswordHashing, AMovedPlaceKeepsTheShareAndTheOneMovedFromRunsNothing) {
  PasswordHashing hashing(1, 0, 1);
  auto place = hashing.reserve("10.0.0.1");
  ASSERT_TRUE(place);
  PasswordHashing::Place moved = std::move(*place);
  EXPECT_THROW(place->run([] { return 1; }), std::logic_error);
  EXPECT_EQ(moved.run([] { return 42; }), 42);
  EXPECT_FALSE(hashing.reserve("10.0.0.2"));
}

// Addresses that ask alike take turns: a freed place goes to the one served
// longest ago, not to the one that came first.
TEST(PasswordHashing, AddressesAlikeTakeTurnsInTheLine) {
  PasswordHashing hashing(1, 0, 1, {8, 60s});
  EXPECT_TRUE(hashing.reserve("10.0.0.1"));
  EXPECT_TRUE(hashing.reserve("10.0.0.2"));
  auto held = hashing.reserve("10.0.0.3");
  ASSERT_TRUE(held);
  Callers callers(hashing);
  callers.ask("10.0.0.2");
  waitForLine(hashing, 1);
  callers.ask("10.0.0.1");
  waitForLine(hashing, 2);
  held.reset();
  EXPECT_EQ(callers.notes(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(hashing.waiting(), 0u);
}

// The flood's address asks again the moment it is answered or refused; a
// person who presses once goes before it, though the flood came first.
TEST(PasswordHashing, AnAddressThatKeepsAskingWaitsBehindOneThatAsksOnce) {
  PasswordHashing hashing(1, 0, 1, {8, 60s});
  auto held = hashing.reserve("10.0.0.9");
  ASSERT_TRUE(held);
  Callers callers(hashing);
  callers.ask("10.0.0.1");
  waitForLine(hashing, 1);
  // Refused at once: it already waits with its share.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(hashing.reserve("10.0.0.1")) << i;
  callers.ask("10.0.0.2");
  waitForLine(hashing, 2);
  held.reset();
  EXPECT_EQ(callers.notes(), (std::vector<std::string>{"10.0.0.2", "10.0.0.1"}));
}

// An address whose last passwords were wrong waits behind one whose were
// not, even one served since.
TEST(PasswordHashing, AGuessingAddressWaitsBehindTheOthers) {
  PasswordHashing hashing(1, 0, 1, {8, 60s});
  EXPECT_TRUE(hashing.reserve("10.0.0.3"));
  auto held = hashing.reserve("10.0.0.1");
  ASSERT_TRUE(held);
  Callers callers(hashing);
  callers.ask("10.0.0.2", true);
  waitForLine(hashing, 1);
  callers.ask("10.0.0.3");
  waitForLine(hashing, 2);
  held.reset();
  EXPECT_EQ(callers.notes(), (std::vector<std::string>{"10.0.0.3", "10.0.0.2"}));
}

// Each waiting request holds a server worker, so the line is short: one
// request of each caller, and when it is full a newcomer takes the place of
// the one that would be served last if it comes before it, else is refused.
TEST(PasswordHashing, AFullLineGivesWayToANewcomerThatComesBeforeItsLastAndRefusesTheRest) {
  PasswordHashing hashing(1, 0, 1, {2, 60s});
  auto held = hashing.reserve("10.0.0.1");
  ASSERT_TRUE(held);
  Callers callers(hashing);
  callers.ask("10.0.0.1");  // just served, and asking again: last in the line
  waitForLine(hashing, 1);
  EXPECT_FALSE(hashing.reserve("10.0.0.1")) << "a second request of the caller in the line";
  callers.ask("10.0.0.2");
  waitForLine(hashing, 2);
  callers.ask("10.0.0.3");  // asks once, never served: pushes 10.0.0.1 out
  EXPECT_EQ(callers.notesOnce(1), (std::vector<std::string>{"10.0.0.1 refused"}));
  EXPECT_EQ(hashing.waiting(), 2u);
  // Refused at once: the line is full and nobody in it comes after it.
  EXPECT_FALSE(hashing.reserve("10.0.0.4"));
  held.reset();
  EXPECT_EQ(callers.notes(), (std::vector<std::string>{"10.0.0.1 refused", "10.0.0.2", "10.0.0.3"}));
}

// A crowd of addresses that each ask every few seconds, refused before any
// check: none of them guesses nor was served, so only how often each asked
// tells them from a person. A person who asks once takes the place in the
// full line of the one that asked most often in the last minute, though it
// came first, and is served first.
TEST(PasswordHashing, ANewcomerTakesTheFullLinesPlaceOfItsMostFrequentAsker) {
  halvio_cloud::Clock clock;
  clock.freeze(true);
  PasswordHashing hashing(1, 0, 1, {3, 60s}, clock);
  auto held = hashing.reserve("10.0.0.9");
  ASSERT_TRUE(held);
  Callers callers(hashing);
  const struct {
    const char* address;
    int refusedSince;  // asked again while it waited, and refused at once
  } crowd[] = {{"10.0.1.1", 3}, {"10.0.1.2", 1}, {"10.0.1.3", 2}};
  for (std::size_t i = 0; i < std::size(crowd); ++i) {
    callers.ask(crowd[i].address);
    waitForLine(hashing, i + 1);
  }
  for (const auto& member : crowd)
    for (int i = 0; i < member.refusedSince; ++i) EXPECT_FALSE(hashing.reserve(member.address));
  callers.ask("10.0.0.2");
  EXPECT_EQ(callers.notesOnce(1), (std::vector<std::string>{"10.0.1.1 refused"}));
  EXPECT_EQ(hashing.waiting(), 3u);
  held.reset();
  EXPECT_EQ(callers.notes(), (std::vector<std::string>{"10.0.1.1 refused", "10.0.0.2", "10.0.1.2", "10.0.1.3"}));
}

// Only the last minute's requests count: an address that asked often a
// minute ago is one like any other now, and the next requests count anew.
TEST(PasswordHashing, RequestsOlderThanAMinuteNoLongerCount) {
  halvio_cloud::Clock clock;
  clock.freeze(true);
  PasswordHashing hashing(1, 0, 1, {1, 60s}, clock);
  auto held = hashing.reserve("10.0.0.9");
  ASSERT_TRUE(held);
  Callers callers(hashing);
  callers.ask("10.0.0.1");
  waitForLine(hashing, 1);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(hashing.reserve("10.0.0.1"));
  clock.advance(61);
  // Not behind a newcomer now: 10.0.0.1 came first.
  EXPECT_FALSE(hashing.reserve("10.0.0.2"));
  // Two requests within this minute against one.
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(hashing.reserve("10.0.0.1"));
  callers.ask("10.0.0.3");
  EXPECT_EQ(callers.notesOnce(1), (std::vector<std::string>{"10.0.0.1 refused"}));
  held.reset();
  EXPECT_EQ(callers.notes(), (std::vector<std::string>{"10.0.0.1 refused", "10.0.0.3"}));
}

// What is known of callers stays within its bound however many addresses
// ask; what is forgotten first is of those that asked least, so an address
// that asks often is still known for it after thousands of others.
TEST(PasswordHashing, WhatIsKnownOfCallersIsBoundedAndKeepsTheFrequentAskers) {
  halvio_cloud::Clock clock;
  clock.freeze(true);
  PasswordHashing hashing(1, 0, 1, {1, 60s}, clock);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(hashing.reserve("10.0.0.1")) << i;
  std::size_t most = 0;
  for (int i = 0; i < 20'000; ++i) {
    EXPECT_TRUE(hashing.reserve("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256)));
    most = std::max(most, hashing.callersKnown());
  }
  EXPECT_LE(most, 4097u);
  auto held = hashing.reserve("10.0.0.9");
  ASSERT_TRUE(held);
  Callers callers(hashing);
  callers.ask("10.0.0.1");
  waitForLine(hashing, 1);
  callers.ask("10.0.0.2");
  EXPECT_EQ(callers.notesOnce(1), (std::vector<std::string>{"10.0.0.1 refused"}));
  held.reset();
  EXPECT_EQ(callers.notes(), (std::vector<std::string>{"10.0.0.1 refused", "10.0.0.2"}));
}

TEST(PasswordHashing, AWaitPastThePatienceIsRefusedAndLeavesTheLine) {
  PasswordHashing hashing(1, 0, 1, {4, 50ms});
  auto held = hashing.reserve("10.0.0.1");
  ASSERT_TRUE(held);
  EXPECT_FALSE(hashing.reserve("10.0.0.2"));
  EXPECT_EQ(hashing.waiting(), 0u);
  held.reset();
  EXPECT_TRUE(hashing.reserve("10.0.0.2"));
}

}  // namespace
