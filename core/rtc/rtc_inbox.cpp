/*
 * Queues each message as its own byte vector and reads them out as one stream; frontOffset counts
 * what is already read of the oldest, queuedBytes the unread total.
 */
#include "rtc/rtc_inbox.h"

#include <algorithm>
#include <cstring>

namespace hv {

bool RtcInbox::add(const unsigned char* data, std::size_t size) {
  // Compared as the room left, so that no sum can wrap.
  if (size > kRtcMessageLimit || size > queueLimit - queuedBytes) return false;
  if (size == 0) return true;
  received.emplace_back(data, data + size);
  queuedBytes += size;
  return true;
}

std::size_t RtcInbox::read(unsigned char* buffer, std::size_t length) {
  if (received.empty()) return 0;
  auto& front = received.front();
  // A read never spans two messages: 10 asked from a 4-byte remainder returns 4.
  const std::size_t count = std::min(length, front.size() - frontOffset);
  std::memcpy(buffer, front.data() + frontOffset, count);
  frontOffset += count;
  queuedBytes -= count;
  if (frontOffset == front.size()) {
    received.pop_front();
    frontOffset = 0;
  }
  return count;
}

}  // namespace hv
