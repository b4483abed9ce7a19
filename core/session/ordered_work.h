#pragma once
// One thread of its own that runs the pieces of work handed to it one at a
// time, in the order they were handed over, while the thread that hands them
// over goes on. A file transfer moves its reading, encoding, decoding and
// writing here, off the thread that encrypts and sends or receives and
// decrypts: that thread sets the connection's speed, and the two overlap.
//
// A few pieces at most wait or run at once, so the memory a transfer holds
// stays a few blocks. The thread starts with the first piece and ends with
// the object; no thread is started per piece.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace hv {

class OrderedWork {
 public:
  using Piece = std::function<void()>;

  // At most depth pieces wait or run at once; name (at most 15 characters)
  // shows the thread in the system's tools.
  OrderedWork(std::size_t depth, const char* name);
  // Drops the pieces that still wait, waits for the running one and ends the thread.
  ~OrderedWork();
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  // Hands a piece over, waiting while depth pieces wait or run. The piece
  // reports its own failures: one that escapes is dropped.
  void post(Piece piece);
  // Hands over a piece whose result, or failure, the future gives.
  template <class Work>
  std::future<std::invoke_result_t<Work&>> submit(Work work) {
    auto task = std::make_shared<std::packaged_task<std::invoke_result_t<Work&>()>>(std::move(work));
    auto result = task->get_future();
    post([task] { (*task)(); });
    return result;
  }
  // Returns once every piece handed over has run. From inside a piece it
  // returns at once: the pieces before it have run.
  void settle();
  // Drops the pieces that still wait (their futures fail) and waits for the
  // running one, unless called from inside it.
  void discard();

 private:
  void serve();
  bool onOwnThread() const { return std::this_thread::get_id() == worker.get_id(); }

  const std::size_t depth;
  const char* const name;
  std::mutex lock;
  std::condition_variable wake;  // a piece was handed over, or the object ends
  std::condition_variable done;  // a piece ended: room for another, or all settled
  std::deque<Piece> waiting;
  bool running = false;
  bool stopping = false;
  std::thread worker;
};

}  // namespace hv
