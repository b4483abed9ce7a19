#pragma once
// The back end's log lines (standard error) for requests refused by a limit
// on a caller address: the address and the cause, so that an operator sees
// which computers were turned away and which option to raise. A caller past
// its limit may keep asking many times a second; one line per cause and
// address a minute says as much, and the next line tells how many more were
// refused meanwhile.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace halvio_cloud {

class RefusalLog {
 public:
  // `cause` names the limit and its value; `address` is the caller's.
  void refused(const std::string& address, const std::string& cause);

 private:
  struct Seen {
    std::chrono::steady_clock::time_point written;
    std::size_t since = 0;  // refusals not written since then
  };
  std::mutex lock_;
  std::map<std::string, Seen> seen_;
};

}  // namespace halvio_cloud
