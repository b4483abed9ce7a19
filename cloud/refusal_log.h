#pragma once
// The back end's log lines (standard error) for requests refused by a limit
// on a caller address: the address and the cause, so that an operator sees
// which computers were turned away and which option to raise. A caller past
// its limit may keep asking many times a second; one line per cause and
// address a minute says as much, and the next line tells how many more were
// refused meanwhile. The addresses remembered for that are bounded; those
// that find no room share one line per cause a minute, which tells how many
// of them were refused how often.
#include <bitset>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "clock.h"

namespace halvio_cloud {

class RefusalLog {
 public:
  // A minute is one of `clock` (the test control moves it).
  explicit RefusalLog(const Clock& clock) : clock_(clock) {}

  // `cause` names the limit and its value; `address` is the caller's.
  void refused(const std::string& address, const std::string& cause);

 private:
  struct Seen {
    long long written = 0;
    std::size_t since = 0;  // refusals not written since then
  };
  // The addresses beyond the remembered ones, for one cause.
  struct Beyond {
    bool any = false;  // a line was written
    long long written = 0;
    std::size_t since = 0;
    // Each address since the last line sets one bit chosen by its hash: the
    // bits left clear tell about how many there were, in a fixed size.
    std::bitset<1 << 16> addresses;
  };

  const Clock& clock_;
  std::mutex lock_;
  std::map<std::string, Seen> seen_;
  std::map<std::string, Beyond> beyond_;  // by cause: the few limits there are
  long long pruneFrom_ = 0;  // before it, no remembered address is a minute old
};

}  // namespace halvio_cloud
