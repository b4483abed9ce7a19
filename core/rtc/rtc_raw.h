#pragma once
// A WebRTC peer connection with its one data channel as a byte transport, so
// that the TLS channel and the message layer run over it unchanged: the data
// channel is only a byte pipe; authentication still comes from TLS and the
// pinned fingerprint. Descriptions are exchanged whole, without trickle.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/peer_connection.h"
#include "rtc/rtc_inbox.h"
#include "session/raw.h"

namespace hv {

inline constexpr std::size_t kRtcBufferedLimit = 262144;
inline constexpr std::size_t kRtcSdpLimit = 96000;
inline constexpr char kRtcLabel[] = "halvio";

// The configuration every transport of this process uses: the STUN servers of
// the cloud configuration, and the candidate addresses of
// HALVIO_RTC_ADDRESSES (comma-separated; tests give "127.0.0.1") when set.
rtc::Configuration rtcConfiguration();

class RtcRaw final : public Raw, public std::enable_shared_from_this<RtcRaw> {
 public:
  explicit RtcRaw(const rtc::Configuration& configuration = rtcConfiguration());
  ~RtcRaw() override;
  RtcRaw(const RtcRaw&) = delete;
  RtcRaw& operator=(const RtcRaw&) = delete;

  // Registers the peer connection's callbacks; call once the object is shared.
  void initialize();
  // Accepts the transport's one channel (see the .cpp for the rules).
  void attach(std::shared_ptr<rtc::DataChannel> channel);
  // Viewer: creates the channel and the offer; the whole description.
  std::string createOffer();
  // Host: takes the offer, returns the whole answer.
  std::string acceptOffer(const std::string& offer);
  // Viewer: takes the host's answer.
  void setAnswer(const std::string& answer);
  // Waits for ICE gathering (18 s) and returns the local description.
  std::string waitGathering();
  // Waits until the data channel is open (55 s); throws when it closes first.
  void waitOpen();
  // The peer connection's state callback: a disconnected peer may come back,
  // only failed and closed end the transport.
  void onPeerState(rtc::State state);

  int read(unsigned char* buffer, std::size_t length) override;
  int write(const unsigned char* data, std::size_t length) override;
  void close() override;
  void waitReady(bool forWrite, std::chrono::milliseconds timeout) override;
  std::size_t writeLimit() const override { return kRtcMessageLimit; }

  // One binary message from the data channel (its callback calls this; the
  // fuzz target of the framing too).
  void onMessage(const unsigned char* data, std::size_t size);

  // The budgets of the waits; tests shorten them.
  std::chrono::milliseconds gatheringLimit{18000};
  std::chrono::milliseconds openLimit{55000};

 private:
  void fail();

  std::shared_ptr<rtc::PeerConnection> peer;
  std::shared_ptr<rtc::DataChannel> channel;
  std::mutex lock;
  std::condition_variable changed;
  RtcInbox inbox;
  bool closed = false;
  bool opened = false;
  bool gathered = false;
  // Counts the moments a write refused for want of room may succeed again
  // (the channel opened, its buffer drained); a writer waits for it to move
  // past the value it saw before it found no room, so no such moment is lost.
  std::uint64_t roomChanges = 0;
  std::uint64_t roomSeen = 0;
};

}  // namespace hv
