/*
 * Runs an rtc peer connection and its one data channel as the Raw byte transport, answering reads
 * and writes with mbedtls return codes. The engine's callbacks set closed, opened and gathered,
 * fill the inbox and advance roomChanges under one mutex, then wake the changed condition that
 * waitGathering, waitOpen and waitReady block on. The viewer calls initialize, createOffer,
 * setAnswer and waitOpen; the host calls initialize, acceptOffer and waitOpen. A failure anywhere
 * only sets closed, which every wait, read and write checks.
 */
#include "rtc/rtc_raw.h"

#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/thread_entry.h"
#include "cloud/cloud_config.h"

namespace hv {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kGatheringFailed = "ICE adayları toplanamadı.";
const char* const kNoDescription = "WebRTC SDP oluşturulamadı.";
const char* const kOpenFailed = "WebRTC bağlantısı kurulamadı. Bu ağda TURN veya VPN gerekebilir.";
const char* const kSdpTooLarge = "SDP çok büyük.";

// Splits on commas and drops empty items: "a,,b," gives a and b; an unset variable gives an empty
// list.
std::vector<std::string> candidateAddresses() {
  // Read once: the environment is not touched after threads start.
  static const std::vector<std::string> addresses = [] {
    std::vector<std::string> list;
    const char* text = std::getenv("HALVIO_RTC_ADDRESSES");
    if (text == nullptr) return list;
    std::string rest = text;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      std::string one = rest.substr(0, comma);
      if (!one.empty()) list.push_back(one);
      if (comma == std::string::npos) break;
      rest = rest.substr(comma + 1);
    }
    return list;
  }();
  return addresses;
}

}  // namespace

rtc::Configuration rtcConfiguration() {
  rtc::Configuration configuration;
  configuration.iceServers = cloudConfig().stunServers;
  // Descriptions are then made only by the explicit setLocalDescription calls in createOffer and
  // acceptOffer.
  configuration.disableAutoNegotiation = true;
  // Equal to the inbox's per-message limit, so a peer keeping to the advertised size never trips
  // RtcInbox::add.
  configuration.maxMessageSize = kRtcMessageLimit;
  configuration.localAddresses = candidateAddresses();
  return configuration;
}

RtcRaw::RtcRaw(const rtc::Configuration& configuration)
    : peer(std::make_shared<rtc::PeerConnection>(configuration)) {}

RtcRaw::~RtcRaw() { close(); }

void RtcRaw::initialize() {
  // weak_from_this is empty unless a shared_ptr already owns the object, which is why this is not
  // done in the constructor; the weak captures keep the peer, which this object owns, from keeping
  // this object alive.
  const std::weak_ptr<RtcRaw> self = weak_from_this();
  peer->onGatheringStateChange([self](rtc::GatheringState state) {
    auto raw = self.lock();
    if (!raw) return;
    {
      std::lock_guard guard(raw->lock);
      // Only Complete sets gathered; other states still wake waitGathering, which sees nothing new
      // and waits on.
      if (state == rtc::GatheringState::Complete) raw->gathered = true;
    }
    raw->changed.notify_all();
  });
  peer->onStateChange([self](rtc::State state) {
    if (auto raw = self.lock()) raw->onPeerState(state);
  });
  // Called on the engine's threads: a failure ends this transport, never
  // the process.
  peer->onDataChannel([self](std::shared_ptr<rtc::DataChannel> channel) {
    if (auto raw = self.lock())
      runThreadBody([&] { raw->attach(std::move(channel)); }, [&](const std::string&) { raw->fail(); });
  });
}

void RtcRaw::onPeerState(rtc::State state) {
  if (state == rtc::State::Failed || state == rtc::State::Closed) fail();
}

void RtcRaw::fail() {
  {
    std::lock_guard guard(lock);
    closed = true;
  }
  changed.notify_all();
}

void RtcRaw::attach(std::shared_ptr<rtc::DataChannel> offered) {
  // The peer may open other channels; only ours carries the session.
  if (offered->label() != kRtcLabel) {
    offered->close();
    return;
  }
  bool second = false;
  {
    std::lock_guard guard(lock);
    // A second channel of ours: whoever opened it is not following the
    // protocol, so the transport ends.
    second = channel != nullptr;
    if (second)
      closed = true;
    else
      channel = offered;
  }
  if (second) {
    changed.notify_all();
    return;
  }
  const std::weak_ptr<RtcRaw> self = weak_from_this();
  offered->onOpen([self] {
    auto raw = self.lock();
    if (!raw) return;
    {
      std::lock_guard guard(raw->lock);
      raw->opened = true;
      ++raw->roomChanges;
    }
    raw->changed.notify_all();
  });
  offered->onClosed([self] {
    if (auto raw = self.lock()) raw->fail();
  });
  offered->onMessage([self](const unsigned char* data, std::size_t size) {
    if (auto raw = self.lock())
      runThreadBody([&] { raw->onMessage(data, size); }, [&](const std::string&) { raw->fail(); });
  });
  // Matches write's refusal above the same 256 KiB, so a writer turned away for want of room is
  // woken when the buffer drains below it.
  offered->setBufferedAmountLowThreshold(kRtcBufferedLimit);
  offered->onBufferedAmountLow([self] {
    auto raw = self.lock();
    if (!raw) return;
    {
      std::lock_guard guard(raw->lock);
      ++raw->roomChanges;
    }
    raw->changed.notify_all();
  });
  // Covers a channel already open by the time its callbacks are set, so waitOpen does not wait out
  // its budget for it.
  if (offered->isOpen()) {
    {
      std::lock_guard guard(lock);
      opened = true;
      ++roomChanges;
    }
    changed.notify_all();
  }
}

void RtcRaw::onMessage(const unsigned char* data, std::size_t size) {
  {
    std::lock_guard guard(lock);
    // After closed, messages are dropped; one that breaks a limit closes the transport instead of
    // being queued, and read then returns 0.
    if (!closed && !inbox.add(data, size)) closed = true;
  }
  changed.notify_all();
}

std::string RtcRaw::createOffer() {
  // Goes through attach like the host's channel, so both sides share one set of callbacks; its
  // label passes the check.
  auto created = peer->createDataChannel(kRtcLabel);
  attach(created);
  peer->setLocalDescription(rtc::DescriptionType::Offer);
  return waitGathering();
}

std::string RtcRaw::acceptOffer(const std::string& offer) {
  // Checked before the engine parses it, since the offer comes from a document another account
  // wrote.
  if (offer.size() > kRtcSdpLimit) throw std::runtime_error(kSdpTooLarge);
  peer->setRemoteDescription(offer, rtc::DescriptionType::Offer);
  peer->setLocalDescription(rtc::DescriptionType::Answer);
  return waitGathering();
}

void RtcRaw::setAnswer(const std::string& answer) {
  if (answer.size() > kRtcSdpLimit) throw std::runtime_error(kSdpTooLarge);
  peer->setRemoteDescription(answer, rtc::DescriptionType::Answer);
}

std::string RtcRaw::waitGathering() {
  std::shared_ptr<rtc::PeerConnection> connection;
  {
    std::unique_lock guard(lock);
    // Fixed once, so wakeups for messages or room changes do not stretch the 18 s budget.
    const auto deadline = Clock::now() + gatheringLimit;
    for (;;) {
      if (closed) throw std::runtime_error(kGatheringFailed);
      if (gathered) break;
      // A completion that races the deadline still counts: gathered is looked at again before
      // failing.
      if (changed.wait_until(guard, deadline) == std::cv_status::timeout && !gathered)
        throw std::runtime_error(kGatheringFailed);
    }
    // Copied under the lock because close moves peer out; the description is then read without
    // holding the lock the callbacks take.
    connection = peer;
  }
  const auto description = connection ? connection->localDescription() : std::nullopt;
  if (!description) throw std::runtime_error(kNoDescription);
  return *description;
}

void RtcRaw::waitOpen() {
  std::unique_lock guard(lock);
  const auto deadline = Clock::now() + openLimit;
  // closed is checked after the wait as well: a channel that opened and closed before this thread
  // woke satisfies the predicate but is gone.
  if (!changed.wait_until(guard, deadline, [this] { return closed || opened; }) || closed)
    throw std::runtime_error(kOpenFailed);
}

int RtcRaw::read(unsigned char* buffer, std::size_t length) {
  std::lock_guard guard(lock);
  // 0 reads as end of stream to TLS; WANT_READ makes it wait in waitReady and try again.
  if (closed) return 0;
  if (inbox.empty()) return MBEDTLS_ERR_SSL_WANT_READ;
  // At most one queued message, 16384 bytes, so the cast never overflows.
  return static_cast<int>(inbox.read(buffer, length));
}

int RtcRaw::write(const unsigned char* data, std::size_t length) {
  std::shared_ptr<rtc::DataChannel> target;
  {
    std::lock_guard guard(lock);
    if (closed) return MBEDTLS_ERR_NET_SEND_FAILED;
    target = channel;
    roomSeen = roomChanges;  // before the look at the room, so a change after it is noticed
  }
  // Outside the lock: a slow send must never hold up the callbacks.
  if (!target || !target->isOpen() || target->bufferedAmount() > kRtcBufferedLimit) return MBEDTLS_ERR_SSL_WANT_WRITE;
  // One message per call: a 40000-byte write sends 16384 and returns that, and the caller sends
  // the rest later.
  const std::size_t count = std::min(length, kRtcMessageLimit);
  try {
    target->send(data, count);
  } catch (const std::exception&) {
    return MBEDTLS_ERR_NET_SEND_FAILED;
  }
  return static_cast<int>(count);
}

void RtcRaw::close() {
  std::shared_ptr<rtc::PeerConnection> connection;
  {
    std::lock_guard guard(lock);
    closed = true;
    // Moved out so a second close, such as the destructor's, finds it null; the connection is
    // closed outside the lock, which the callbacks take.
    connection = std::move(peer);
  }
  changed.notify_all();
  if (connection) connection->close();
}

void RtcRaw::waitReady(bool forWrite, std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock);
  if (forWrite) {
    // Returns the same way on timeout as on a change; the caller just retries.
    changed.wait_for(guard, timeout, [this] { return closed || roomChanges != roomSeen; });
  } else {
    changed.wait_for(guard, timeout, [this] { return closed || !inbox.empty(); });
  }
}

}  // namespace hv
