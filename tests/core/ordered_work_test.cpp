/*
 * Exercises hv::OrderedWork, a queue bounded by a depth whose worker runs pieces one at a time in
 * the order they were posted. post blocks while the queue is full, and submit returns a future
 * that carries the piece's result or its exception. settle waits until every queued piece has run.
 * discard waits for the running piece, drops the waiting ones (their futures throw
 * std::future_error), and leaves the object usable.
 */
#include "session/ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(OrderedWork, RunsPiecesInOrderAndSettleWaitsForAll) {
  // With a depth of 3 and 50 posts, post blocks again and again, so this also checks that order
  // survives those waits.
  hv::OrderedWork work(3, "test-work");
  std::vector<int> order;  // only the worker writes it before settle returns
  for (int i = 0; i < 50; ++i) work.post([&order, i] { order.push_back(i); });
  work.settle();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(OrderedWork, HoldsAtMostDepthPieces) {
  // The running piece counts toward the depth, so one running piece and one waiting piece fill a
  // depth of 2.
  hv::OrderedWork work(2, "test-work");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  work.post([released] { released.wait(); });  // running
  work.post([] {});                             // waiting: depth reached
  std::atomic<bool> thirdHandedOver{false};
  std::thread poster([&] {
    work.post([] {});
    thirdHandedOver = true;
  });
  // The third post must wait for room; it cannot get any until release.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(thirdHandedOver.load());
  release.set_value();
  poster.join();
  EXPECT_TRUE(thirdHandedOver.load());
  work.settle();
}

TEST(OrderedWork, SubmitCarriesResultsAndFailures) {
  hv::OrderedWork work(4, "test-work");
  auto good = work.submit([] { return 42; });
  auto bad = work.submit([]() -> int { throw std::runtime_error("Dosya okunamıyor."); });
  EXPECT_EQ(good.get(), 42);
  try {
    bad.get();
    FAIL() << "the failure was lost";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "Dosya okunamıyor.");
  }
}

TEST(OrderedWork, DiscardDropsWaitingPiecesAndFailsTheirFutures) {
  hv::OrderedWork work(4, "test-work");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  // Waiting on started makes sure this piece is running, so the submitted piece below is queued
  // behind it and discard can drop it.
  work.post([released, &started] {
    started.set_value();
    released.wait();
  });
  started.get_future().wait();
  std::atomic<int> ran{0};
  auto dropped = work.submit([&ran] { return ++ran; });
  // Without this thread the running piece never ends and discard, which waits for it, would hang.
  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    release.set_value();
  });
  work.discard();  // waits for the running piece, drops the other
  releaser.join();
  // The dropped piece's promise is broken, so get throws future_error, and ran stays 0 because the
  // piece never ran.
  EXPECT_THROW(dropped.get(), std::future_error);
  EXPECT_EQ(ran.load(), 0);
  // The object stays usable.
  EXPECT_EQ(work.submit([] { return 7; }).get(), 7);
}

}  // namespace
