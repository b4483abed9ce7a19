// The data channel's received bytes: the message and queue limits that end
// the transport, and the byte stream across reads of any size.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "rtc/rtc_inbox.h"

namespace {

TEST(RtcInbox, MessagesUpToTheLimitAreTakenLargerOnesRefused) {
  const struct {
    std::size_t size;
    bool taken;
  } cases[] = {{0, true}, {1, true}, {hv::kRtcMessageLimit, true}, {hv::kRtcMessageLimit + 1, false}, {65535, false}};
  for (const auto& each : cases) {
    hv::RtcInbox inbox;
    std::vector<unsigned char> message(each.size, 7);
    EXPECT_EQ(inbox.add(message.data(), message.size()), each.taken) << each.size;
    EXPECT_EQ(inbox.queued(), each.taken ? each.size : 0) << each.size;
  }
}

// The unread bytes may reach the queue limit and no further; what is read
// makes exactly that much room again.
TEST(RtcInbox, UnreadBytesStopAtTheQueueLimitAndReadingMakesRoom) {
  hv::RtcInbox inbox;
  const std::vector<unsigned char> full(hv::kRtcMessageLimit, 1);
  for (std::size_t i = 0; i < hv::kRtcQueueLimit / full.size(); ++i) ASSERT_TRUE(inbox.add(full.data(), full.size()));
  EXPECT_EQ(inbox.queued(), hv::kRtcQueueLimit);
  const unsigned char one = 2;
  EXPECT_FALSE(inbox.add(&one, 1));
  EXPECT_TRUE(inbox.add(&one, 0));
  unsigned char buffer[3];
  EXPECT_EQ(inbox.read(buffer, sizeof buffer), 3u);
  const std::vector<unsigned char> three(3, 3), four(4, 4);
  EXPECT_FALSE(inbox.add(four.data(), four.size()));
  EXPECT_TRUE(inbox.add(three.data(), three.size()));
  EXPECT_EQ(inbox.queued(), hv::kRtcQueueLimit);
}

TEST(RtcInbox, BytesComeOutInOrderAcrossReadsOfAnySize) {
  hv::RtcInbox inbox;
  std::vector<unsigned char> sent(40000);
  std::iota(sent.begin(), sent.end(), 0);
  for (std::size_t at = 0, size = 1; at < sent.size(); at += size, size = size * 3 % 16384 + 1)
    ASSERT_TRUE(inbox.add(sent.data() + at, std::min(size, sent.size() - at)));
  std::vector<unsigned char> received;
  for (std::size_t piece = 1; !inbox.empty(); piece = piece * 5 % 20000 + 1) {
    std::vector<unsigned char> buffer(piece);
    const std::size_t count = inbox.read(buffer.data(), buffer.size());
    ASSERT_GT(count, 0u);
    received.insert(received.end(), buffer.begin(), buffer.begin() + count);
  }
  EXPECT_EQ(received, sent);
  EXPECT_EQ(inbox.queued(), 0u);
  unsigned char byte;
  EXPECT_EQ(inbox.read(&byte, 1), 0u);
}

}  // namespace
