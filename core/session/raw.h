#pragma once
// The byte pipe under TLS: a TCP socket or a WebRTC data channel. Read and
// write follow the TLS library's callback convention so they can be handed to
// it unchanged.
#include <chrono>
#include <cstddef>

namespace hv {

class Raw {
 public:
  virtual ~Raw() = default;
  // More than 0: bytes moved. Read 0: closed. Otherwise one of the TLS
  // library's want-read, want-write, receive-failed or send-failed codes.
  virtual int read(unsigned char* buffer, std::size_t length) = 0;
  virtual int write(const unsigned char* data, std::size_t length) = 0;
  // Only the first call has an effect; wakes a wait under way on another thread.
  virtual void close() = 0;
  // Blocks until the transport may be readable (or writable), is closed, or
  // the timeout passes. Callers retry their read or write afterwards, so a
  // spurious return is harmless; returning late is what costs latency.
  virtual void waitReady(bool forWrite, std::chrono::milliseconds timeout) = 0;
  // The most bytes one write moves at once (a data channel's message size);
  // TLS keeps each record within it, so that no record is split in two.
  virtual std::size_t writeLimit() const { return static_cast<std::size_t>(-1); }
  // When a byte last came from the other side, whether or not it completes
  // anything TLS can decrypt: a record that arrives slowly is still
  // arriving. The clock's epoch before any byte, and where the transport
  // hands over only whole records (a data channel's messages), which the
  // channel itself notices.
  virtual std::chrono::steady_clock::time_point lastArrival() const { return {}; }

  // Trampolines with the TLS library's signatures; the context is the Raw.
  static int sendCallback(void* context, const unsigned char* data, std::size_t length);
  static int receiveCallback(void* context, unsigned char* buffer, std::size_t length);
};

}  // namespace hv
