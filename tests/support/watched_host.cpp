/*
 * Reads process figures from /proc and drives a host child process through line commands. A reader
 * thread sorts the child's output: status events only bump a counter, other EVENT lines are kept
 * as JSON, and all else is queued for expect(), through which command(), code() and ask() wait for
 * their answers. The reader must run before the constructor waits for READY and asks for info; the
 * destructor sends quit, waits for BYE, then stops the reader and reaps the child.
 */
#include "support/watched_host.h"

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace hv::test {
namespace {

// Skips the newline and colon, then stol skips the padding: "VmRSS:\t  1234 kB" gives 1234. A
// missing field gives 0.
long statusField(const std::string& text, const std::string& name) {
  const auto at = text.find("\n" + name + ":");
  return at == std::string::npos ? 0 : std::stol(text.substr(at + name.size() + 2));
}

}  // namespace

ProcessFigures processFigures(pid_t pid) {
  ProcessFigures figures;
  const std::string folder = "/proc/" + std::to_string(pid);
  std::ifstream file(folder + "/status");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A process that has gone, or cannot be read, gives all zeros.
  if (text.empty()) return figures;
  figures.threads = int(statusField(text, "Threads"));
  figures.residentKiB = statusField(text, "VmRSS");
  // Counts every entry but "." and ".."; an unreadable folder leaves the count at 0.
  if (DIR* descriptors = ::opendir((folder + "/fd").c_str())) {
    while (const dirent* entry = ::readdir(descriptors))
      if (entry->d_name[0] != '.') ++figures.descriptors;
    ::closedir(descriptors);
  }
  return figures;
}

PeakFigures::PeakFigures(pid_t pid, std::chrono::milliseconds every) : pid_(pid) {
  // Reads /proc with the lock released, so peak() is not held up by a read; the wait ends early
  // once stopping_ is set.
  sampler_ = std::thread([this, every] {
    std::unique_lock guard(lock_);
    while (!stopping_) {
      guard.unlock();
      const ProcessFigures now = processFigures(pid_);
      guard.lock();
      peak_.threads = std::max(peak_.threads, now.threads);
      peak_.descriptors = std::max(peak_.descriptors, now.descriptors);
      peak_.residentKiB = std::max(peak_.residentKiB, now.residentKiB);
      wake_.wait_for(guard, every, [this] { return stopping_; });
    }
  });
}

PeakFigures::~PeakFigures() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  sampler_.join();
}

ProcessFigures PeakFigures::peak() {
  std::lock_guard guard(lock_);
  return peak_;
}

WatchedHost::WatchedHost(const std::string& program, std::vector<std::string> arguments, rlim_t softFiles)
    : child_(program, std::move(arguments)) {
  if (softFiles > 0) {
    rlimit limit{};
    // The soft limit is capped at the child's hard limit; if either call fails the limit stays as
    // it was.
    if (::prlimit(child_.pid(), RLIMIT_NOFILE, nullptr, &limit) == 0) {
      limit.rlim_cur = std::min(softFiles, limit.rlim_max);
      ::prlimit(child_.pid(), RLIMIT_NOFILE, &limit, nullptr);
    }
  }
  // Started first: expect() only sees lines this thread has queued.
  reader_ = std::thread([this] { read(); });
  // halvio-test-host says its code with it; halvio-test-directory-host does not.
  expect("READY");
  // at() throws if the info reply lacks Invitation, Port or Fingerprint.
  const auto invitation = command({{"Kind", "info"}}).at("Invitation");
  port_ = invitation.at("Port");
  fingerprint_ = invitation.at("Fingerprint");
}

WatchedHost::~WatchedHost() {
  // If quit cannot be written or BYE does not come within expect's limit, the child is killed.
  try {
    child_.writeLine("quit");
    expect("BYE");
  } catch (const std::exception&) {
    child_.kill(SIGKILL);
  }
  stopping_.store(true);
  reader_.join();
  child_.wait();
}

void WatchedHost::read() {
  while (!stopping_.load()) {
    // The 200 ms timeout lets the loop notice stopping_ even when the child is silent.
    const auto line = child_.readLine(std::chrono::milliseconds(200));
    if (!line) {
      if (child_.outputEnded()) break;
      continue;
    }
    std::lock_guard guard(lock_);
    if (line->rfind("EVENT ", 0) == 0) {
      // Parsed without exceptions; a line that is not valid JSON is still stored, as a discarded
      // value.
      auto event = nlohmann::json::parse(line->substr(6), nullptr, false);
      if (event.is_object() && event.value("Kind", "") == "status")
        ++statusLines_;
      else
        events_.push_back(std::move(event));
      continue;
    }
    lines_.push_back(*line);
    arrived_.notify_all();
  }
  std::lock_guard guard(lock_);
  // Wakes expect() so it fails at once instead of waiting out its limit.
  ended_ = true;
  arrived_.notify_all();
}

// Consumes queued lines in order, dropping each that lacks the prefix, and returns the rest of the
// first that has it. Throws once the limit passes or the output has ended without one.
std::string WatchedHost::expect(const std::string& prefix, std::chrono::seconds limit) {
  std::unique_lock guard(lock_);
  std::optional<std::string> found;
  arrived_.wait_for(guard, limit, [&] {
    while (!lines_.empty()) {
      std::string line = std::move(lines_.front());
      lines_.pop_front();
      if (line.rfind(prefix, 0) == 0) {
        found = line.substr(prefix.size());
        return true;
      }
    }
    return ended_;
  });
  if (!found) throw std::runtime_error("no line starting with \"" + prefix + "\"");
  return *found;
}

std::string WatchedHost::code() {
  child_.writeLine("code");
  return expect("CODE ");
}

std::string WatchedHost::ask(const std::string& line, const std::string& answer) {
  child_.writeLine(line);
  return expect(answer);
}

nlohmann::json WatchedHost::command(const nlohmann::json& request) {
  child_.writeLine("command " + request.dump());
  return nlohmann::json::parse(expect("REPLY "));
}

std::vector<nlohmann::json> WatchedHost::events() {
  std::lock_guard guard(lock_);
  return events_;
}

// Returns the soft limit read back after setrlimit, so a refused raise shows the old value; 0 when
// the limit cannot be read.
rlim_t raiseOwnDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

}  // namespace hv::test
