#include "shell/jobs.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// A finished job's thread is joined as soon as another one finishes (or by
// joinJobs), never kept for the whole run: each unjoined thread holds its
// stack and guard mappings, and a job every few seconds would otherwise
// exhaust the process's mapping limit within a day.
std::mutex jobsMutex;
std::condition_variable jobEnded;
std::unordered_map<uint64_t, std::thread> running;
std::vector<std::thread> finished;
uint64_t nextId = 0;

void finish(uint64_t id) {
  std::vector<std::thread> earlier;
  {
    std::lock_guard lock(jobsMutex);
    earlier.swap(finished);
    auto self = running.find(id);
    finished.push_back(std::move(self->second));
    running.erase(self);
  }
  jobEnded.notify_all();
  // These threads have run their jobs and are only returning; joining them
  // here keeps at most one ended thread waiting for its join.
  for (auto& thread : earlier) thread.join();
}

}  // namespace

void runJob(std::function<void()> job) {
  std::lock_guard lock(jobsMutex);
  uint64_t const id = nextId++;
  // Made under the lock, so the entry exists before the thread can end.
  std::thread thread([id, job = std::move(job)]() mutable {
    try {
      if (job) job();
    } catch (...) {
      // Jobs report their own failures on the UI thread.
    }
    job = nullptr;  // captures go before the job counts as ended
    finish(id);
  });
  running.emplace(id, std::move(thread));
}

void joinJobs() {
  std::unique_lock lock(jobsMutex);
  for (;;) {
    if (!finished.empty()) {
      std::vector<std::thread> ended;
      ended.swap(finished);
      lock.unlock();
      for (auto& thread : ended) thread.join();
      lock.lock();
      continue;
    }
    if (running.empty()) return;
    jobEnded.wait(lock, [] { return !finished.empty() || running.empty(); });
  }
}

size_t jobThreadCount() {
  std::lock_guard lock(jobsMutex);
  return running.size() + finished.size();
}
