// The password hashes' queue: its places, by caller and in all, and the work
// run on its threads.
#include "cloud/password_hashing.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using halvio_cloud::PasswordHashing;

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

}  // namespace
