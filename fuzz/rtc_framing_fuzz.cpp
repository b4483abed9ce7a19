// The data-channel transport's framing: the messages the other side sends
// over the WebRTC data channel, turned into the byte stream TLS reads.
//
// Input: the first byte's low three bits pick the size of the reads (1 byte
// to 64 KiB, as TLS asks for a header, a record or more); the rest is messages, each a 2-byte big-endian length (at most the
// transport's message limit; 20 KiB in all) and its bytes (repeated to the
// length when the input runs short). What is read back must be what was sent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "read_only_system.h"
#include "rtc/peer_connection.h"
#include "rtc/rtc_raw.h"

namespace {

// Never connected: the messages come from the input, not from a peer.
std::shared_ptr<hv::RtcRaw> transport;

void messages(const std::uint8_t* data, std::size_t size, std::size_t piece) {
  // One largest message and a few more per input: what the transport does
  // with the thousandth message it does with the tenth, and a megabyte read
  // back in single bytes would take the run's time.
  constexpr std::size_t kMostBytes = hv::kRtcMessageLimit + 4096;
  std::string sent;
  std::size_t at = 0;
  while (at + 2 <= size) {
    // At most the transport's limit: a message over it closes the transport
    // for good, and a new one costs a new WebRTC connection (milliseconds);
    // the unit tests cover the refusal.
    const std::size_t length =
        std::min({(std::size_t(data[at]) << 8) | data[at + 1], hv::kRtcMessageLimit, kMostBytes - sent.size()});
    at += 2;
    const std::size_t available = size - at;
    std::vector<unsigned char> message(length);
    for (std::size_t i = 0; i < length && available > 0; ++i) message[i] = data[at + i % available];
    at += std::min(length, available);
    transport->onMessage(message.data(), message.size());
    sent.append(message.begin(), message.end());
    if (sent.size() == kMostBytes) break;
  }
  std::string received;
  std::vector<unsigned char> buffer(piece);
  for (;;) {
    const int count = transport->read(buffer.data(), buffer.size());
    if (count == 0) std::abort();  // closed, though every message kept to the limits
    if (count < 0) break;          // nothing left: MBEDTLS_ERR_SSL_WANT_READ
    received.append(reinterpret_cast<const char*>(buffer.data()), std::size_t(count));
  }
  // Every byte comes out in order, none lost, none twice; empty messages
  // leave no trace.
  if (received != sent) std::abort();
}

}  // namespace

// GLib allocates 16 KiB in its load-time constructor and keeps it where the
// leak checker does not look. Stacks stop at g_malloc (GLib has no frame
// pointers), so that allocation cannot be told from others made through
// GLib: the engine's own memory is left out of this target's leak checks;
// the parsers' and the transport's stays in.
extern "C" const char* __lsan_default_suppressions() { return "leak:g_malloc\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hv::fuzz::leaveNetwork();
  hv::rtc::prepare();
  hv::rtc::Configuration configuration;
  configuration.maxMessageSize = hv::kRtcMessageLimit;
  transport = std::make_shared<hv::RtcRaw>(configuration);
  transport->initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr std::size_t kReads[8] = {1, 2, 5, 13, 64, 1000, 16384, 65536};
  messages(data + 1, size - 1, kReads[data[0] & 7]);
  return 0;
}
