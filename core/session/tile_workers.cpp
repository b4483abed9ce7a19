/*
 * Runs numbered pieces of work on helper threads and on the calling thread. Post queues a piece
 * index for the helpers started in the constructor. Finish has the caller take pieces too until
 * the queue is empty, then waits for pieces still running. The queue, head, running and stopping
 * are shared under one lock.
 */
#include "session/tile_workers.h"

#include <sched.h>

#include <algorithm>
#include <system_error>

namespace hv {

TileWorkers::TileWorkers(unsigned threads, Work work) : work(std::move(work)) {
  // Room for a large picture's tiles, so posting allocates nothing later.
  queue.reserve(64);
  // The count starts at 1 because the thread that calls finish also works, so four threads means
  // three helpers.
  for (unsigned i = 1; i < threads; ++i) {
    try {
      this->threads.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
      break;  // fewer helpers only make the pictures slower, never wrong
    }
  }
}

TileWorkers::~TileWorkers() {
  {
    std::lock_guard guard(lock);
    stopping = true;
  }
  wake.notify_all();
  for (auto& thread : threads) thread.join();
}

void TileWorkers::post(std::size_t piece) {
  {
    std::lock_guard guard(lock);
    queue.push_back(piece);
  }
  if (!threads.empty()) wake.notify_one();
}

void TileWorkers::runNext(std::unique_lock<std::mutex>& guard) {
  // Pieces are taken by moving head forward. Once the last piece is taken, the vector is emptied
  // so its reserved room is reused.
  const std::size_t piece = queue[head++];
  if (head == queue.size()) {
    queue.clear();
    head = 0;
  }
  ++running;
  // Running the piece unlocked lets other threads take pieces and post queue more meanwhile.
  guard.unlock();
  work(piece);
  guard.lock();
  --running;
  if (running == 0 && head == queue.size()) idle.notify_all();
}

void TileWorkers::serve() {
  std::unique_lock guard(lock);
  for (;;) {
    wake.wait(guard, [this] { return stopping || head < queue.size(); });
    if (stopping) return;
    runNext(guard);
  }
}

bool TileWorkers::runOne() {
  std::unique_lock guard(lock);
  if (head == queue.size()) return false;
  runNext(guard);
  return true;
}

void TileWorkers::finish() {
  while (runOne()) {
  }
  std::unique_lock guard(lock);
  idle.wait(guard, [this] { return running == 0 && head == queue.size(); });
}

void TileWorkers::discard() {
  std::unique_lock guard(lock);
  queue.clear();
  head = 0;
  idle.wait(guard, [this] { return running == 0; });
}

unsigned TileWorkers::usableThreads() {
  unsigned count = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) count = unsigned(CPU_COUNT(&set));
  if (count == 0) count = std::thread::hardware_concurrency();
  // For example, eight usable CPUs still give four threads.
  return std::clamp(count, 1u, 4u);
}

}  // namespace hv
