// The data-channel transport's framing: the messages the other side sends
// over the WebRTC data channel, turned into the byte stream TLS reads.
//
// Input: the first byte's low three bits pick the size of the reads (1 byte
// to 64 KiB, as TLS asks for a header, a record or more); the rest is messages, each a 2-byte big-endian length (at most the
// transport's message limit; 20 KiB in all) and its bytes (repeated to the
// length when the input runs short). What is read back must be what was sent.
//
// With the first byte's bit 7 set, the rest are operations on the
// transport's inbox (RtcInbox, which RtcRaw keeps its received bytes in),
// past its limits too: a message above the message limit, or more unread
// bytes than the queue limit, must be refused exactly then (the transport
// ends there), and every byte taken before must read back in order. A fresh
// inbox per input: a refused one ends its transport, and a new transport
// costs a new WebRTC connection (milliseconds). Its queue limit is four
// whole messages rather than the transport's 4 MiB: the accounting is the
// same, and 4 MiB copied per input took most of the run's time (the unit
// tests reach the real limit).
//   op % 4 == 0  a message: a 2-byte length (up to 64 KiB) and its bytes
//            1  the last message again, op >> 2 times
//            2  a read of a 2-byte size
//            3  reads until nothing is left
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "read_only_system.h"
#include "rtc/peer_connection.h"
#include "rtc/rtc_inbox.h"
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

void inbox(const std::uint8_t* data, std::size_t size) {
  // Past twice the queue limit in all, an input has shown what it can: with
  // reads between, a few bytes of input could otherwise ask for megabytes.
  constexpr std::size_t kQueueLimit = 4 * hv::kRtcMessageLimit;
  constexpr std::size_t kMostTaken = 2 * kQueueLimit;
  hv::RtcInbox inbox(kQueueLimit);
  // What was taken, in order, up to readFrom read; its memory is kept from
  // input to input.
  static std::string unread = [] {
    std::string made;
    made.reserve(kMostTaken + 65536);
    return made;
  }();
  static std::vector<unsigned char> message, buffer;
  unread.clear();
  std::size_t readFrom = 0;
  const auto readBack = [&](std::size_t length) {
    buffer.resize(std::max<std::size_t>(length, 1));
    const std::size_t left = unread.size() - readFrom;
    const std::size_t count = inbox.read(buffer.data(), length);
    if (count > length || count > left) std::abort();
    if ((count == 0) != (length == 0 || left == 0)) std::abort();  // bytes left, none given
    if (unread.compare(readFrom, count, reinterpret_cast<const char*>(buffer.data()), count) != 0) std::abort();
    readFrom += count;
    if (inbox.queued() != unread.size() - readFrom) std::abort();
    return count;
  };
  const auto add = [&] {
    const bool fits = message.size() <= hv::kRtcMessageLimit && unread.size() - readFrom + message.size() <= kQueueLimit;
    if (inbox.add(message.data(), message.size()) != fits) std::abort();
    if (fits) unread.append(message.begin(), message.end());
    return fits;
  };
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t op = data[at++];
    bool taken = true;
    if (op % 4 == 0 && at + 2 <= size) {
      const std::size_t length = (std::size_t(data[at]) << 8) | data[at + 1];
      at += 2;
      const std::size_t available = size - at;
      message.assign(length, 0);
      for (std::size_t i = 0; i < length && available > 0; ++i) message[i] = data[at + i % available];
      at += std::min(length, available);
      taken = add();
    } else if (op % 4 == 1) {
      for (int i = 0; i < (op >> 2) && taken && unread.size() <= kMostTaken; ++i) taken = add();
    } else if (op % 4 == 2 && at + 2 <= size) {
      readBack((std::size_t(data[at]) << 8) | data[at + 1]);
      at += 2;
    } else if (op % 4 == 3) {
      while (readBack(65536) > 0) {
      }
    }
    if (!taken || unread.size() > kMostTaken) return;  // refused: the transport ends here
  }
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
  if (data[0] & 0x80) {
    inbox(data + 1, size - 1);
    return 0;
  }
  static constexpr std::size_t kReads[8] = {1, 2, 5, 13, 64, 1000, 16384, 65536};
  messages(data + 1, size - 1, kReads[data[0] & 7]);
  return 0;
}
