#pragma once
// A sharing host program (halvio-test-host, of this build or another, or
// halvio-test-directory-host) as a child process whose output a thread of
// its own reads all the time, so that the status lines a crowd of clients
// causes never fill the pipe and stop the host; with the soft descriptor
// limit a desktop session gives, and its threads, descriptors and memory
// read from the system as it runs.
#include <sys/resource.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace hv::test {

// What a process holds: its threads, open descriptors and resident memory.
struct ProcessFigures {
  int threads = 0;
  int descriptors = 0;
  long residentKiB = 0;
};
ProcessFigures processFigures(pid_t pid);

// The largest of each figure seen, sampled by a thread of its own.
class PeakFigures {
 public:
  PeakFigures(pid_t pid, std::chrono::milliseconds every = std::chrono::milliseconds(100));
  ~PeakFigures();
  PeakFigures(const PeakFigures&) = delete;
  PeakFigures& operator=(const PeakFigures&) = delete;
  ProcessFigures peak();

 private:
  const pid_t pid_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  ProcessFigures peak_;
  std::thread sampler_;
};

class WatchedHost {
 public:
  // softFiles: the soft descriptor limit the host gets as it starts, 0 to
  // leave it; arguments: the program's own (the grant bits first).
  WatchedHost(const std::string& program, std::vector<std::string> arguments, rlim_t softFiles = 0);
  ~WatchedHost();
  WatchedHost(const WatchedHost&) = delete;
  WatchedHost& operator=(const WatchedHost&) = delete;

  // The loopback connection code of the host's current PIN.
  std::string code();
  // A host command and its reply.
  nlohmann::json command(const nlohmann::json& request);
  // Any other line of the program's own, and the rest of the line it
  // answers with, which starts with answer.
  std::string ask(const std::string& line, const std::string& answer);
  // The events other than status lines, in order; status lines are counted.
  std::vector<nlohmann::json> events();
  int statusLines() const { return statusLines_.load(); }
  ProcessFigures figures() const { return processFigures(child_.pid()); }
  pid_t pid() const { return child_.pid(); }
  // The first invitation's port and fingerprint (before sharing has
  // started, for a host program that does not share at once).
  int port() const { return port_; }
  const std::string& fingerprint() const { return fingerprint_; }

 private:
  void read();
  std::string expect(const std::string& prefix, std::chrono::seconds limit = std::chrono::seconds(60));

  ChildProcess child_;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<std::string> lines_;
  std::vector<nlohmann::json> events_;
  std::atomic<int> statusLines_{0};
  std::atomic<bool> stopping_{false};
  bool ended_ = false;
  int port_ = 0;
  std::string fingerprint_;
  std::thread reader_;
};

// Raises this process's soft descriptor limit to its hard one, for clients
// that hold more connections than a desktop session's 1,024; returns it.
rlim_t raiseOwnDescriptorLimit();

}  // namespace hv::test
