// The UI thread's dispatcher queue and timers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ui_test_support.h"

using namespace ui;

namespace {

// Eight worker threads each enqueue 2000 jobs, 16000 in all. The test checks that no worker has UI
// access or a queue of its own, that every job runs on the UI thread and none is refused, and that
// each thread's jobs run in the order it queued them, so seen[t] holds 0..1999 sorted.
TEST(Dispatcher, JobsFromEightThreadsRunOnTheUiThreadInEachThreadsOrder) {
  auto queue = DispatcherQueue::GetForCurrentThread();
  ASSERT_TRUE(queue);
  EXPECT_TRUE(queue.HasThreadAccess());
  constexpr int kThreads = 8, kJobs = 2000;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> offThread{0};
  std::atomic<int> rejected{0};
  int ran = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Off the UI thread, HasThreadAccess must be false and GetForCurrentThread must give an
      // empty queue. Either one failing counts against offThread.
      if (queue.HasThreadAccess() || DispatcherQueue::GetForCurrentThread()) ++offThread;
      for (int i = 0; i < kJobs; ++i) {
        bool ok = queue.TryEnqueue([&, t, i] {
          if (!queue.HasThreadAccess()) ++offThread;
          seen[t].push_back(i);
          // ran and seen[t] are written only inside jobs, which run on the UI thread. pumpUntil
          // reads ran on that same thread, so a plain int and plain vectors need no lock here.
          ++ran;
        });
        if (!ok) ++rejected;
      }
    });
  }
  for (auto& th : threads) th.join();
  // The joins only prove that every job was queued. The jobs themselves run as the UI thread's
  // queue is pumped, until ran reaches kThreads * kJobs = 16000.
  ASSERT_TRUE(uitest::pumpUntil([&] { return ran == kThreads * kJobs; }));
  EXPECT_EQ(offThread, 0);
  EXPECT_EQ(rejected, 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kJobs));
    EXPECT_TRUE(std::is_sorted(seen[t].begin(), seen[t].end())) << "thread " << t;
  }
}

// Both jobs are queued before any pumping. The High job is queued second but still runs first, so
// order is {2, 1}.
TEST(Dispatcher, HighPriorityJobsRunFirst) {
  auto queue = DispatcherQueue::GetForCurrentThread();
  std::vector<int> order;
  queue.TryEnqueue([&] { order.push_back(1); });
  queue.TryEnqueue(DispatcherQueuePriority::High, [&] { order.push_back(2); });
  ASSERT_TRUE(uitest::pumpUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST(Dispatcher, AnExceptionInAJobIsReportedAndTheQueueGoesOn) {
  std::atomic<int> reported{0};
  // The handler captures reported by reference, so it is cleared with nullptr at the end of the
  // test, before reported goes out of scope.
  Application::UnhandledException([&](std::exception_ptr) { ++reported; });
  auto queue = DispatcherQueue::GetForCurrentThread();
  bool after = false;
  queue.TryEnqueue([] { throw std::runtime_error("Bağlantı kapandı."); });
  queue.TryEnqueue([&] { after = true; });
  // after becomes true only once the job queued behind the throwing one has run. That shows the
  // exception went to the handler and did not stop the queue.
  ASSERT_TRUE(uitest::pumpUntil([&] { return after; }));
  EXPECT_EQ(reported, 1);
  Application::UnhandledException(nullptr);
}

TEST(Dispatcher, TimerTicksOnTheUiThreadUntilStopped) {
  auto queue = DispatcherQueue::GetForCurrentThread();
  auto timer = queue.CreateTimer();
  timer.Interval(std::chrono::milliseconds(5));
  int ticks = 0;
  // The handler stops the timer through sender on its third tick. ticks being exactly 3 once
  // IsRunning turns false shows that no tick came after Stop.
  timer.Tick([&](DispatcherQueueTimer const& sender, auto&&) {
    EXPECT_TRUE(queue.HasThreadAccess());
    if (++ticks == 3) sender.Stop();
  });
  timer.Start();
  EXPECT_TRUE(timer.IsRunning());
  ASSERT_TRUE(uitest::pumpUntil([&] { return !timer.IsRunning(); }));
  EXPECT_EQ(ticks, 3);

  // A non-repeating timer fires once, then reports that it is not running, and keeps the Interval
  // it was given.
  auto once = queue.CreateTimer();
  once.IsRepeating(false);
  once.Interval(std::chrono::milliseconds(1));
  int fired = 0;
  once.Tick([&](auto&&, auto&&) { ++fired; });
  once.Start();
  ASSERT_TRUE(uitest::pumpUntil([&] { return fired == 1; }));
  EXPECT_FALSE(once.IsRunning());
  EXPECT_EQ(once.Interval(), std::chrono::milliseconds(1));
}

TEST(Dispatcher, TimersAreMadeOnTheUiThreadOnly) {
  auto queue = DispatcherQueue::GetForCurrentThread();
  bool threw = false;
  // threw is written on the worker and read only after join, so the join orders the two accesses.
  std::thread([&] {
    try {
      queue.CreateTimer();
    } catch (hresult_error const&) {
      threw = true;
    }
  }).join();
  EXPECT_TRUE(threw);
}

// started is set before the first co_await, so it shows the body starts running synchronously when
// failLater is called.
ui::fire_and_forget failLater(DispatcherQueue q, bool& started) {
  started = true;
  ContentDialog d;  // no XamlRoot: ShowAsync fails
  co_await d.ShowAsync();
}

TEST(Dispatcher, FireAndForgetReportsItsException) {
  int reported = 0;
  Application::UnhandledException([&](std::exception_ptr) { ++reported; });
  bool started = false;
  failLater(DispatcherQueue::GetForCurrentThread(), started);
  EXPECT_TRUE(started);
  // Both checks run right after the call, with no pumping. The ShowAsync failure therefore reaches
  // the UnhandledException handler before failLater returns, and is not thrown to the caller.
  EXPECT_EQ(reported, 1);
  Application::UnhandledException(nullptr);
}

// Runs last in this process: shutting the queue down is for good.
TEST(Dispatcher, ZZAfterShutdownTryEnqueueReturnsFalseFromAnyThread) {
  auto queue = DispatcherQueue::GetForCurrentThread();
  bool dropped = false;
  queue.TryEnqueue([&] { dropped = true; });
  // Shutdown is permanent for the process, which is why this test is named to sort last. The job
  // queued before it is dropped, not run, even after draining. From then on TryEnqueue returns
  // false on the UI thread and on a worker, and GetForCurrentThread gives an empty queue.
  Application::Current()->ShutdownDispatcher();
  uitest::drain();
  EXPECT_FALSE(dropped);  // queued before the shutdown but not run: dropped
  EXPECT_FALSE(queue.TryEnqueue([] {}));
  bool fromThread = true;
  std::thread([&] { fromThread = queue.TryEnqueue([] {}); }).join();
  EXPECT_FALSE(fromThread);
  EXPECT_FALSE(DispatcherQueue::GetForCurrentThread());
}

}  // namespace
