#pragma once
// The data channel's messages received and not yet read, as one byte stream,
// and the limits past which the other side has broken the transport's
// rules: a message larger than the agreed message size, or more unread
// bytes than the reader is ever behind by. Not locked: its transport holds
// the lock.
#include <cstddef>
#include <deque>
#include <vector>

namespace hv {

inline constexpr std::size_t kRtcMessageLimit = 16384;
inline constexpr std::size_t kRtcQueueLimit = 4194304;

class RtcInbox {
 public:
  // The queue limit is the transport's; the fuzz target sets a smaller one
  // to reach it without copying megabytes per input.
  explicit RtcInbox(std::size_t queueLimit = kRtcQueueLimit) : queueLimit(queueLimit) {}

  // Queues one message; false (nothing queued) when it breaks a limit, after
  // which the transport ends. An empty message leaves no trace.
  bool add(const unsigned char* data, std::size_t size);
  // Up to length bytes in the order they came; 0 when nothing is queued.
  std::size_t read(unsigned char* buffer, std::size_t length);
  bool empty() const { return received.empty(); }
  // Bytes queued and not yet read.
  std::size_t queued() const { return queuedBytes; }

 private:
  std::size_t queueLimit;
  std::deque<std::vector<unsigned char>> received;
  std::size_t frontOffset = 0;
  std::size_t queuedBytes = 0;
};

}  // namespace hv
