// The data-channel transport against a second peer in the same process, every
// candidate on 127.0.0.1 and no STUN server: descriptions are exchanged
// directly, as the rendezvous documents would carry them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "rtc/rtc_raw.h"

using namespace std::chrono_literals;

namespace {

hv::rtc::Configuration loopbackOnly() {
  hv::rtc::Configuration configuration;
  configuration.localAddresses = {"127.0.0.1"};
  return configuration;
}

std::shared_ptr<hv::RtcRaw> newRaw() {
  auto raw = std::make_shared<hv::RtcRaw>(loopbackOnly());
  raw->initialize();
  return raw;
}

// Reads until `count` bytes arrived or the transport reports closed; gives
// up after a generous bound.
std::vector<unsigned char> readBytes(hv::RtcRaw& raw, std::size_t count, bool* closed = nullptr) {
  std::vector<unsigned char> got;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
    unsigned char buffer[20000];
    const int n = raw.read(buffer, std::min(sizeof buffer, count - got.size()));
    if (n == 0) {
      if (closed) *closed = true;
      break;
    }
    if (n > 0) {
      got.insert(got.end(), buffer, buffer + n);
    } else {
      raw.waitReady(false, 100ms);
    }
  }
  return got;
}

// Waits until the transport reports closed on read.
bool becomesClosed(hv::RtcRaw& raw) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    unsigned char byte;
    const int n = raw.read(&byte, 1);
    if (n == 0) return true;
    raw.waitReady(false, 100ms);
  }
  return false;
}

// A peer of the transport driven through the WebRTC calls themselves, so
// that it can do what the transport never does: open channels with other
// labels, open two of ours, send messages above the limit.
class RoguePeer {
 public:
  RoguePeer() : peer(loopbackOnly()) {
    peer.onGatheringStateChange([this](hv::rtc::GatheringState state) {
      std::lock_guard guard(lock);
      gathered = state == hv::rtc::GatheringState::Complete;
      changed.notify_all();
    });
  }
  // Opens the channels, then the offer with every candidate.
  std::string offer(const std::vector<std::string>& labels) {
    for (const auto& label : labels) open(label);
    peer.setLocalDescription(hv::rtc::DescriptionType::Offer);
    std::unique_lock guard(lock);
    EXPECT_TRUE(changed.wait_for(guard, 20s, [this] { return gathered; }));
    return peer.localDescription().value_or("");
  }
  // Leaves out the answer's size limit when asked, so that this side may
  // send messages larger than the transport takes.
  void answer(std::string sdp, bool keepLimit = true) {
    if (!keepLimit) {
      const auto at = sdp.find("a=max-message-size:");
      if (at != std::string::npos) sdp.erase(at, sdp.find("\r\n", at) + 2 - at);
    }
    peer.setRemoteDescription(sdp, hv::rtc::DescriptionType::Answer);
  }
  std::shared_ptr<hv::rtc::DataChannel> open(const std::string& label) {
    auto channel = peer.createDataChannel(label);
    channel->onOpen([this] {
      std::lock_guard guard(lock);
      ++openedCount;
      changed.notify_all();
    });
    channel->onClosed([this, label] {
      std::lock_guard guard(lock);
      closedLabels.push_back(label);
      changed.notify_all();
    });
    channels.push_back(channel);
    return channel;
  }
  bool waitClosed(const std::string& label) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 30s, [&] {
      return std::find(closedLabels.begin(), closedLabels.end(), label) != closedLabels.end();
    });
  }
  bool waitOpened(int count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 30s, [&] { return openedCount >= count; });
  }

  // What the callbacks write is declared first, so that it outlives the
  // peer: closing the peer on destruction still calls them.
  std::mutex lock;
  std::condition_variable changed;
  bool gathered = false;
  int openedCount = 0;
  std::vector<std::string> closedLabels;
  hv::rtc::PeerConnection peer;
  std::vector<std::shared_ptr<hv::rtc::DataChannel>> channels;
};

struct Pair {
  std::shared_ptr<hv::RtcRaw> viewer = newRaw();
  std::shared_ptr<hv::RtcRaw> host = newRaw();
  void open() {
    const auto offer = viewer->createOffer();
    EXPECT_NE(offer.find("a=candidate:"), std::string::npos);
    // Nothing but the address given is offered to the other side.
    for (std::size_t at = offer.find("a=candidate:"); at != std::string::npos; at = offer.find("a=candidate:", at + 1))
      EXPECT_NE(offer.substr(at, offer.find("\r\n", at) - at).find(" 127.0.0.1 "), std::string::npos);
    EXPECT_NE(offer.find("a=max-message-size:16384"), std::string::npos);
    viewer->setAnswer(host->acceptOffer(offer));
    auto hostOpen = std::async(std::launch::async, [this] { host->waitOpen(); });
    viewer->waitOpen();
    hostOpen.get();
  }
};

// Writes the whole buffer, waiting while the channel holds too much.
void writeAll(hv::RtcRaw& raw, const unsigned char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const int n = raw.write(data + done, size - done);
    ASSERT_NE(n, MBEDTLS_ERR_NET_SEND_FAILED);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else {
      raw.waitReady(true, 2ms);
    }
  }
}

TEST(RtcRaw, BytesCrossInOrderInMessagesOfAtMostTheLimit) {
  Pair pair;
  pair.open();
  std::vector<unsigned char> sent(1'000'000);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<unsigned char>(i * 7 + i / 251);
  // One write moves at most one message.
  EXPECT_EQ(pair.viewer->write(sent.data(), sent.size()), 16384);
  auto writer = std::async(std::launch::async, [&] { writeAll(*pair.viewer, sent.data() + 16384, sent.size() - 16384); });
  const auto got = readBytes(*pair.host, sent.size());
  writer.get();
  EXPECT_EQ(got, sent);
}

TEST(RtcRaw, AChannelWithAnotherLabelIsClosedAndTheWaitGoesOn) {
  RoguePeer rogue;
  auto host = newRaw();
  const auto offer = rogue.offer({"other"});
  rogue.answer(host->acceptOffer(offer));
  auto hostOpen = std::async(std::launch::async, [&] { host->waitOpen(); });
  EXPECT_TRUE(rogue.waitClosed("other"));
  EXPECT_EQ(hostOpen.wait_for(500ms), std::future_status::timeout);
  // Ours, opened later on the same connection, is the one taken.
  auto ours = rogue.open("halvio");
  ASSERT_EQ(hostOpen.wait_for(30s), std::future_status::ready);
  hostOpen.get();
  ASSERT_TRUE(rogue.waitOpened(1));
  const unsigned char hello[] = {1, 2, 3};
  ours->send(hello, sizeof hello);
  EXPECT_EQ(readBytes(*host, 3), std::vector<unsigned char>(hello, hello + 3));
}

TEST(RtcRaw, ASecondChannelOfOursFailsTheTransport) {
  RoguePeer rogue;
  auto host = newRaw();
  rogue.answer(host->acceptOffer(rogue.offer({"halvio", "halvio"})));
  EXPECT_TRUE(becomesClosed(*host));
  EXPECT_THROW(host->waitOpen(), std::runtime_error);
  const unsigned char byte = 0;
  EXPECT_EQ(host->write(&byte, 1), MBEDTLS_ERR_NET_SEND_FAILED);
}

TEST(RtcRaw, AMessageAboveTheLimitFailsTheTransportOneAtTheLimitIsTaken) {
  RoguePeer rogue;
  auto host = newRaw();
  rogue.answer(host->acceptOffer(rogue.offer({"halvio"})), false);
  host->waitOpen();
  ASSERT_TRUE(rogue.waitOpened(1));
  std::vector<unsigned char> message(16385, 0x5A);
  rogue.channels[0]->send(message.data(), 16384);
  EXPECT_EQ(readBytes(*host, 16384).size(), 16384u);
  rogue.channels[0]->send(message.data(), 16385);
  bool closed = false;
  EXPECT_TRUE(readBytes(*host, 1, &closed).empty());
  EXPECT_TRUE(closed);
}

TEST(RtcRaw, OnlyAFailedOrClosedPeerConnectionEndsTheTransport) {
  const struct {
    hv::rtc::State state;
    bool ends;
  } cases[] = {{hv::rtc::State::Connecting, false},
               {hv::rtc::State::Connected, false},
               {hv::rtc::State::Disconnected, false},
               {hv::rtc::State::Failed, true},
               {hv::rtc::State::Closed, true}};
  Pair pair;
  pair.open();
  for (const auto& each : cases) {
    auto raw = newRaw();
    raw->onPeerState(each.state);
    unsigned char byte;
    EXPECT_EQ(raw->read(&byte, 1) == 0, each.ends) << static_cast<int>(each.state);
  }
  // The real state of an open pair, reported disconnected, keeps it usable.
  pair.host->onPeerState(hv::rtc::State::Disconnected);
  const unsigned char data[] = {9, 8, 7};
  writeAll(*pair.viewer, data, sizeof data);
  EXPECT_EQ(readBytes(*pair.host, 3), std::vector<unsigned char>(data, data + 3));
}

TEST(RtcRaw, CloseDuringTheOpeningWaitEndsItAtOnceWithItsText) {
  auto viewer = newRaw();
  viewer->createOffer();  // no answer ever comes
  auto waiting = std::async(std::launch::async, [&]() -> std::string {
    try {
      viewer->waitOpen();
      return "opened";
    } catch (const std::exception& failure) {
      return failure.what();
    }
  });
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  viewer->close();
  // Far less than the 55 s the wait would otherwise take.
  ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), "WebRTC bağlantısı kurulamadı. Bu ağda TURN veya VPN gerekebilir.");
}

TEST(RtcRaw, ReadAfterCloseReturnsZeroThoughDataIsQueued) {
  Pair pair;
  pair.open();
  const unsigned char data[] = {1, 2, 3, 4};
  writeAll(*pair.viewer, data, sizeof data);
  pair.host->waitReady(false, 10s);
  pair.host->close();
  unsigned char buffer[4];
  EXPECT_EQ(pair.host->read(buffer, sizeof buffer), 0);
  EXPECT_EQ(pair.host->write(data, sizeof data), MBEDTLS_ERR_NET_SEND_FAILED);
  // The other side hears of it: its channel closes.
  EXPECT_TRUE(becomesClosed(*pair.viewer));
}

TEST(RtcRaw, OversizedDescriptionsAreRefused) {
  auto raw = newRaw();
  const std::string huge(96001, 'a');
  try {
    raw->acceptOffer(huge);
    FAIL();
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "SDP çok büyük.");
  }
  try {
    raw->setAnswer(huge);
    FAIL();
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "SDP çok büyük.");
  }
}

// A peer's description naming the ICE user name or password twice where the
// engine looks for one ended the whole process inside the engine.
TEST(RtcRaw, DescriptionsWithIceCredentialsGivenTwiceAreRefused) {
  const std::string head =
      "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE application0\r\n";
  const std::string media =
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=setup:actpass\r\n"
      "a=mid:application0\r\na=sctp-port:5000\r\na=max-message-size:16384\r\n"
      "a=fingerprint:sha-256 3A:1F:00:8B:5C:2D:9E:71:AA:BB:CC:DD:EE:FF:00:11:"
      "22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11\r\n";
  const std::string user = "a=ice-ufrag:Z8fJ\r\n";
  const std::string password = "a=ice-pwd:0b4aXq1hR6W7b0jS1xP2yVvA\r\n";
  const std::string otherPassword = "a=ice-pwd:1c5bYr2iS7X8c1kT2yQ3zWwB\r\n";
  struct Case {
    const char* name;
    std::string sdp;
  };
  for (const Case& c : {
           Case{"two passwords for the session", head + user + password + otherPassword + media},
           Case{"two user names for the session", head + user + user + password + media},
           Case{"two passwords in the media", head + media + user + password + otherPassword},
       }) {
    SCOPED_TRACE(c.name);
    auto raw = newRaw();
    EXPECT_THAT([&] { raw->acceptOffer(c.sdp); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq("WebRTC SDP okunamadı.")));
  }
}

}  // namespace
