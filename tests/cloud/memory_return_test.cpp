// When the memory closed connections left goes back to the system: once a
// crowd has gone and the server is quiet, not while connections come and go
// steadily, and not while a busy server still serves the rest. Times are
// given, not waited for.
#include <gtest/gtest.h>

#include <chrono>

#include "cloud/serving/memory_return.h"

namespace {

using halvio_cloud::MemoryReturn;
using Decision = MemoryReturn::Decision;
using namespace std::chrono_literals;

const MemoryReturn::Clock::time_point start = MemoryReturn::Clock::time_point() + 1h;

// `count` connections opened over the second before `at`.
void openCrowd(MemoryReturn& memory, std::size_t count, MemoryReturn::Clock::time_point at) {
  for (std::size_t i = 1; i <= count; ++i) memory.opened(i, at - 1s + 1s * i / count);
}

TEST(MemoryReturn, AGoneCrowdsMemoryGoesBackOnceTheServerIsQuiet) {
  MemoryReturn memory;
  openCrowd(memory, 6000, start);
  // Every one has closed; looked at 5 s later.
  EXPECT_EQ(memory.look(0, start + 5s), Decision::giveBack);
  // Nothing more has gone since: the next look keeps what is left.
  EXPECT_EQ(memory.look(0, start + 6s), Decision::keep);
  // The next crowd counts from there.
  openCrowd(memory, 900, start + 20s);
  EXPECT_EQ(memory.look(0, start + 25s), Decision::giveBack);
}

TEST(MemoryReturn, WhileConnectionsComeAndGoSteadilyNothingGoesBack) {
  MemoryReturn memory;
  // 2,000 held open and some 500 more at any moment, the count moving by a
  // few per cent each way; a new one every 5 ms for ten minutes, looked at
  // every 5 s.
  std::size_t open = 2000;
  for (int ms = 0; ms < 600'000; ms += 5) {
    open = 2450 + static_cast<std::size_t>((ms / 5 * 7919) % 150);
    memory.opened(open, start + std::chrono::milliseconds(ms));
    if (ms % 5000 == 0) {
      EXPECT_EQ(memory.look(open - 100, start + std::chrono::milliseconds(ms)), Decision::keep) << ms;
    }
  }
}

TEST(MemoryReturn, ABusyServerGivesBackOnlyOnceQuietAndLessThanAQuarterGoneIsKept) {
  MemoryReturn memory;
  openCrowd(memory, 1000, start);
  // Less than a quarter has gone.
  EXPECT_EQ(memory.look(751, start + 5s), Decision::keep);
  // A quarter has, but requests still come on the rest.
  memory.active(start + 5s);
  EXPECT_EQ(memory.look(750, start + 5s + 500ms), Decision::wait);
  memory.active(start + 6s);
  EXPECT_EQ(memory.look(750, start + 6s + MemoryReturn::lookAgain), Decision::wait);
  // A new connection is as busy as a request.
  memory.opened(751, start + 7s);
  EXPECT_EQ(memory.look(750, start + 8s), Decision::wait);
  EXPECT_EQ(memory.look(750, start + 7s + MemoryReturn::quietTime), Decision::giveBack);
  // The peak counts from the 750 left: a quarter of them must go next time.
  EXPECT_EQ(memory.look(600, start + 20s), Decision::keep);
  EXPECT_EQ(memory.look(562, start + 20s), Decision::giveBack);
}

TEST(MemoryReturn, OnAQuietServerAConnectionThatWentIsAsMuchAsACrowd) {
  MemoryReturn memory;
  EXPECT_EQ(memory.look(0, start), Decision::keep);
  memory.opened(1, start);
  EXPECT_EQ(memory.look(0, start + 5s), Decision::giveBack);
  EXPECT_EQ(memory.look(0, start + 10s), Decision::keep);
}

}  // namespace
