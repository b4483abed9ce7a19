#pragma once
// A few threads that a session keeps for the tiles of its pictures, so that
// compressing (host) or decompressing (viewer) the tiles of one picture is
// spread over several cores without starting a thread per picture.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace hv {

class TileWorkers {
 public:
  // Runs one numbered piece of work; it must not throw.
  using Work = std::function<void(std::size_t)>;

  // Starts threads - 1 workers: the owner's thread is the last one, it joins
  // in whenever it waits. With threads of 1 every piece runs on the owner's
  // thread inside runOne or finish.
  TileWorkers(unsigned threads, Work work);
  ~TileWorkers();
  TileWorkers(const TileWorkers&) = delete;
  TileWorkers& operator=(const TileWorkers&) = delete;

  // Queues a piece; pieces are taken in the order posted.
  void post(std::size_t piece);
  // Runs the oldest queued piece on the calling thread; false when none is queued.
  bool runOne();
  // Runs queued pieces on the calling thread too and returns once every
  // posted piece has run.
  void finish();
  // Drops the queued pieces and waits for those already running.
  void discard();

  // Threads worth using for the tiles of one picture: the processors this
  // process may run on, at most four. More gain little on twelve tiles and
  // would take cores from the rest of the pipeline.
  static unsigned usableThreads();

 private:
  void serve();
  // With lock held by guard and a piece queued: runs the oldest piece with
  // the lock let go meanwhile.
  void runNext(std::unique_lock<std::mutex>& guard);

  Work work;
  std::mutex lock;
  std::condition_variable wake;  // a piece was posted, or the pool ends
  std::condition_variable idle;  // a piece ended
  std::vector<std::size_t> queue;
  std::size_t head = 0;  // queue[head..] wait; the front is kept, not erased, so nothing moves
  std::size_t running = 0;
  bool stopping = false;
  std::vector<std::thread> threads;
};

}  // namespace hv
