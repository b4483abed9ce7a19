#pragma once
// The few WebRTC calls the data-channel transport needs: a peer connection
// configured with STUN servers and a message size, whole session descriptions
// (no trickle), gathering and connection states, and reliable, ordered,
// labelled data channels carrying binary messages.
//
// Every callback runs on the WebRTC engine's own threads. Callbacks should
// only record what happened and wake a waiter; close() called from inside a
// callback is carried out on another thread, since the engine cannot stop
// itself from its own thread.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hv::rtc {

struct Configuration {
  // "stun:host:port" each. Only the first that answers within a short
  // budget is used (stun_probe.h); names are resolved here, before the engine
  // sees them.
  std::vector<std::string> iceServers;
  // Descriptions are made only when asked for.
  bool disableAutoNegotiation = true;
  // Written into the local description as the largest message this side takes.
  std::size_t maxMessageSize = 16384;
  // Gather host candidates only on these addresses (tests: "127.0.0.1"); empty
  // means every interface of the machine.
  std::vector<std::string> localAddresses;
};

enum class State { New, Connecting, Connected, Disconnected, Failed, Closed };
enum class GatheringState { New, InProgress, Complete };
enum class DescriptionType { Offer, Answer };

class PeerConnection;

class DataChannel {
 public:
  struct Core;
  explicit DataChannel(std::shared_ptr<Core> core);
  ~DataChannel();
  DataChannel(const DataChannel&) = delete;
  DataChannel& operator=(const DataChannel&) = delete;

  std::string label() const;
  bool isOpen() const;
  // Bytes handed to send() and not yet passed to the network.
  std::size_t bufferedAmount() const;
  // Sends one binary message; throws when the channel cannot take it.
  void send(const unsigned char* data, std::size_t size);
  void close();

  void onOpen(std::function<void()> callback);
  void onClosed(std::function<void()> callback);
  // Binary messages; text messages go nowhere.
  void onMessage(std::function<void(const unsigned char* data, std::size_t size)> callback);
  // Called when bufferedAmount() falls to the threshold.
  void onBufferedAmountLow(std::function<void()> callback);
  void setBufferedAmountLowThreshold(std::size_t bytes);

 private:
  std::shared_ptr<Core> core;
};

class PeerConnection {
 public:
  explicit PeerConnection(const Configuration& configuration);
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  void onStateChange(std::function<void(State)> callback);
  void onGatheringStateChange(std::function<void(GatheringState)> callback);
  // A channel the other side opened.
  void onDataChannel(std::function<void(std::shared_ptr<DataChannel>)> callback);

  // A reliable, ordered channel negotiated in band.
  std::shared_ptr<DataChannel> createDataChannel(const std::string& label);
  // Creates the offer or answer and makes it the local description; its
  // candidates are added as they are gathered.
  void setLocalDescription(DescriptionType type);
  void setRemoteDescription(const std::string& sdp, DescriptionType type);
  // The local description as text with every candidate gathered so far.
  std::optional<std::string> localDescription() const;
  // Closes the channels (so the other side hears of it), then the connection.
  void close();

  struct Core;

 private:
  std::shared_ptr<Core> core;
};

// Starts the engine and makes its DTLS certificate, once per process (later
// calls return at once, or wait for the first): the first certificate takes
// hundreds of milliseconds, which should not come out of a gathering or
// opening budget. Never fails; a broken engine shows at the first connection.
void prepare();

}  // namespace hv::rtc
