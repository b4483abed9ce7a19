// Background jobs: finished threads are joined as they end, joinJobs waits
// for every job, also one started while it waits.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "shell/jobs.h"

namespace {

size_t countTasks() {
  size_t n = 0;
  for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

size_t countMappings() {
  std::ifstream maps("/proc/self/maps");
  size_t n = 0;
  for (std::string line; std::getline(maps, line);) ++n;
  return n;
}

template <class F>
bool waitFor(F const& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto const deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Starts count jobs a few at a time, as timers and clicks do, and waits until
// they have run.
void runBatches(int count, std::atomic<int>& ran) {
  int const start = ran;
  for (int i = 0; i < count; ++i) {
    runJob([&] { ++ran; });
    if (i % 8 == 7) { ASSERT_TRUE(waitFor([&] { return ran == start + i + 1; })); }
  }
  ASSERT_TRUE(waitFor([&] { return ran == start + count; }));
  ASSERT_TRUE(waitFor([] { return jobThreadCount() <= 1; }));
}

TEST(JobsTest, ThousandsOfJobsLeaveThreadsAndMappingsFlat) {
  // The C library's malloc arenas (up to eight per CPU, each with its own
  // mappings) grow with how many threads happen to overlap; one arena keeps
  // that out of the count. The first jobs bring its cache of thread stacks
  // into the baseline.
  ASSERT_EQ(mallopt(M_ARENA_MAX, 1), 1);
  std::atomic<int> ran{0};
  runBatches(500, ran);
  ASSERT_TRUE(waitFor([] { return countTasks() == 1; }));
  size_t const tasks = countTasks();
  size_t const mappings = countMappings();

  runBatches(5000, ran);
  // The last threads may still be on their way out.
  EXPECT_TRUE(waitFor([&] { return countTasks() <= tasks; })) << countTasks();
  // Unjoined threads would keep two mappings each (10,000 here).
  EXPECT_LE(countMappings(), mappings + 64);
  joinJobs();
  EXPECT_EQ(jobThreadCount(), 0u);
}

TEST(JobsTest, JoinWaitsForJobsStartedWhileItWaits) {
  std::atomic<bool> secondDone{false};
  std::atomic<bool> firstDone{false};
  runJob([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    runJob([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      secondDone = true;
    });
    firstDone = true;
  });
  joinJobs();
  EXPECT_TRUE(firstDone);
  EXPECT_TRUE(secondDone);
  EXPECT_EQ(jobThreadCount(), 0u);
}

TEST(JobsTest, AThrowingJobIsDroppedAndTheNextRuns) {
  std::atomic<bool> ran{false};
  runJob([] { throw std::runtime_error("job failed"); });
  runJob(nullptr);
  runJob([&] { ran = true; });
  joinJobs();
  EXPECT_TRUE(ran);
}

TEST(JobsTest, JoinWithoutJobsReturnsAtOnce) {
  joinJobs();
  EXPECT_EQ(jobThreadCount(), 0u);
}

TEST(JobsTest, CapturesAreReleasedBeforeTheJobCountsAsEnded) {
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> watch = token;
  runJob([token = std::move(token)] {});
  joinJobs();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
