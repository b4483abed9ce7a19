#pragma once
// The session channel with both ends in this process: a real TLS server (the
// host's side) and a pinned client, joined by byte pipes in memory instead of
// a socket. The handshake runs once; afterwards whatever the client writes
// is what the server reads, so a fuzz input reaches the packet reader as it
// would from the network, a million times without a new handshake.
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "session/identity.h"
#include "session/raw.h"
#include "session/tls.h"

namespace hv::fuzz {

// Bytes written by one side and not yet read by the other.
class MemoryPipe {
 public:
  void append(const unsigned char* data, std::size_t length);
  // Copies at most length bytes; 0 when nothing waits.
  std::size_t take(unsigned char* buffer, std::size_t length);
  // From now on an empty pipe reads as the end of the stream (the peer closed).
  void end();
  // Drops what waits and takes the end back.
  void reset();
  bool ended();
  // Waits until bytes or the end arrive, or the timeout passes.
  void wait(std::chrono::milliseconds timeout);

 private:
  std::mutex lock;
  std::condition_variable changed;
  std::string bytes;
  std::size_t at = 0;
  bool atEnd = false;
};

class MemoryRaw final : public Raw {
 public:
  MemoryRaw(std::shared_ptr<MemoryPipe> in, std::shared_ptr<MemoryPipe> out) : in(std::move(in)), out(std::move(out)) {}
  int read(unsigned char* buffer, std::size_t length) override;
  int write(const unsigned char* data, std::size_t length) override;
  void close() override {}
  void waitReady(bool forWrite, std::chrono::milliseconds timeout) override;

 private:
  std::shared_ptr<MemoryPipe> in;
  std::shared_ptr<MemoryPipe> out;
};

struct MemoryChannel {
  explicit MemoryChannel(const Identity& identity);

  // Writes bytes from the client's side in TLS records of at most record
  // bytes each, then ends the stream, so that the server's reader sees every
  // byte and then the peer's close instead of waiting for more.
  void sendFromClient(const unsigned char* data, std::size_t length, std::size_t record);
  // Consumes whatever the server has not read yet and opens the stream
  // again: the next input starts on a packet boundary.
  void drainServer();

  std::shared_ptr<MemoryPipe> toServer = std::make_shared<MemoryPipe>();
  std::shared_ptr<MemoryPipe> toClient = std::make_shared<MemoryPipe>();
  std::shared_ptr<Tls> server;
  std::shared_ptr<Tls> client;
};

// The user's folders moved to a fresh temporary folder (as the tests do),
// removed when the process ends; returns the per-user folder.
std::filesystem::path fuzzUserFolder();
// A host identity made once per process, after the folders moved.
const Identity& fuzzIdentity();

}  // namespace hv::fuzz
