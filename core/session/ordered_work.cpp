#include "session/ordered_work.h"

#include <pthread.h>

#include <utility>

namespace hv {

OrderedWork::OrderedWork(std::size_t depth, const char* name) : depth(depth == 0 ? 1 : depth), name(name) {}

OrderedWork::~OrderedWork() {
  std::deque<Piece> dropped;
  {
    std::lock_guard guard(lock);
    stopping = true;
    dropped.swap(waiting);
  }
  wake.notify_all();
  done.notify_all();
  if (worker.joinable()) {
    if (onOwnThread())
      worker.detach();
    else
      worker.join();
  }
}

void OrderedWork::post(Piece piece) {
  std::unique_lock guard(lock);
  // The worker never waits for room: its own pieces would never make it.
  if (!onOwnThread()) done.wait(guard, [this] { return stopping || waiting.size() + (running ? 1 : 0) < depth; });
  if (stopping) return;
  // Started before the piece is queued: a thread that cannot start leaves
  // nothing behind that settle() would wait for.
  if (!worker.joinable()) {
    worker = std::thread([this] { serve(); });
    pthread_setname_np(worker.native_handle(), name);
  }
  waiting.push_back(std::move(piece));
  guard.unlock();
  wake.notify_one();
}

void OrderedWork::settle() {
  std::unique_lock guard(lock);
  if (onOwnThread()) return;
  done.wait(guard, [this] { return stopping || (waiting.empty() && !running); });
}

void OrderedWork::discard() {
  std::deque<Piece> dropped;
  std::unique_lock guard(lock);
  dropped.swap(waiting);
  if (!onOwnThread()) done.wait(guard, [this] { return !running; });
  guard.unlock();
  done.notify_all();
}

void OrderedWork::serve() {
  std::unique_lock guard(lock);
  for (;;) {
    wake.wait(guard, [this] { return stopping || !waiting.empty(); });
    if (stopping) return;
    Piece piece = std::move(waiting.front());
    waiting.pop_front();
    running = true;
    guard.unlock();
    try {
      piece();
    } catch (...) {
    }
    piece = nullptr;  // what it holds goes before anyone hears it is done
    guard.lock();
    running = false;
    done.notify_all();
  }
}

}  // namespace hv
