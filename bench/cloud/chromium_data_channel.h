#pragma once
// Chromium's own RTCDataChannel as the peer of our data channel: two pages of
// one headless browser, connected on loopback only (host candidates on
// 127.0.0.1, no STUN server), driven over the DevTools pipe.
#include <cstddef>
#include <filesystem>
#include <memory>

namespace bench {

class ChromiumDataChannel {
 public:
  // Starts the browser with its profile inside `folder`.
  explicit ChromiumDataChannel(const std::filesystem::path& folder);
  ~ChromiumDataChannel();
  ChromiumDataChannel(const ChromiumDataChannel&) = delete;
  ChromiumDataChannel& operator=(const ChromiumDataChannel&) = delete;

  // Opens a fresh pair of pages and peer connections (offer, answer, channel
  // open) and returns the seconds it took.
  double open();
  // Sends `total` bytes one way in messages of `messageSize`, writing while
  // no more than `bufferedLimit` bytes are buffered and waiting for the
  // channel's buffered-amount-low event otherwise; MB/s (10^6 bytes) from the
  // start of the writer to the last byte received, 0 on failure.
  double stream(std::size_t total, std::size_t messageSize, std::size_t bufferedLimit);

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace bench
