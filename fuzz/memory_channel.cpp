/*
 * Byte pipes in memory and a Raw transport over them, so that a TLS server and client in one
 * process exchange records without a socket. A MemoryPipe holds appended bytes and a read offset
 * under a mutex, and wakes waiters when bytes or the end arrive. MemoryRaw reads from one pipe and
 * writes to the other. MemoryChannel runs both handshakes at once. sendFromClient then feeds and
 * ends the server's stream, and drainServer empties it and reopens both pipes for the next input.
 */
#include "memory_channel.h"

#include <mbedtls/ssl.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/cloud_server.h"

namespace hv::fuzz {

void MemoryPipe::append(const unsigned char* data, std::size_t length) {
  {
    std::lock_guard guard(lock);
    bytes.append(reinterpret_cast<const char*>(data), length);
  }
  changed.notify_all();
}

std::size_t MemoryPipe::take(unsigned char* buffer, std::size_t length) {
  std::lock_guard guard(lock);
  // at never passes bytes.size(), so count is 0 when nothing waits; with 10 bytes, at 7 and length
  // 8, count is 3.
  const std::size_t count = std::min(length, bytes.size() - at);
  std::memcpy(buffer, bytes.data() + at, count);
  at += count;
  // Once everything is read, the buffer is emptied and the offset rewound, so it does not grow
  // from input to input.
  if (at == bytes.size()) {
    bytes.clear();
    at = 0;
  }
  return count;
}

void MemoryPipe::end() {
  {
    std::lock_guard guard(lock);
    atEnd = true;
  }
  changed.notify_all();
}

void MemoryPipe::reset() {
  std::lock_guard guard(lock);
  bytes.clear();
  at = 0;
  atEnd = false;
}

bool MemoryPipe::ended() {
  std::lock_guard guard(lock);
  return atEnd;
}

void MemoryPipe::wait(std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock);
  changed.wait_for(guard, timeout, [this] { return atEnd || at < bytes.size(); });
}

int MemoryRaw::read(unsigned char* buffer, std::size_t length) {
  const std::size_t count = in->take(buffer, length);
  if (count > 0) return static_cast<int>(count);
  // An empty pipe not yet ended asks mbedtls to retry; once ended, 0 reports the peer's close.
  return in->ended() ? 0 : MBEDTLS_ERR_SSL_WANT_READ;
}

int MemoryRaw::write(const unsigned char* data, std::size_t length) {
  out->append(data, length);
  return static_cast<int>(length);
}

void MemoryRaw::waitReady(bool forWrite, std::chrono::milliseconds timeout) {
  // Writes only append and never block, so only reads wait.
  if (!forWrite) in->wait(timeout);
}

MemoryChannel::MemoryChannel(const Identity& identity) {
  // Each constructor runs its whole handshake, so the two run at once.
  std::exception_ptr clientFailure;
  // Each handshake blocks on the other's bytes, so the client's runs on a second thread; its
  // exception is kept and rethrown after join.
  std::thread viewer([&] {
    try {
      client = std::make_shared<Tls>(std::make_shared<MemoryRaw>(toClient, toServer), nullptr, identity.fingerprint);
    } catch (...) {
      clientFailure = std::current_exception();
    }
  });
  server = std::make_shared<Tls>(std::make_shared<MemoryRaw>(toServer, toClient), &identity, std::string());
  viewer.join();
  if (clientFailure) std::rethrow_exception(clientFailure);
}

void MemoryChannel::sendFromClient(const unsigned char* data, std::size_t length, std::size_t record) {
  // A record of 0 becomes 1, or the loop would never advance.
  record = std::max<std::size_t>(record, 1);
  for (std::size_t at = 0; at < length; at += record) client->writeAll(data + at, std::min(record, length - at));
  toServer->end();
}

void MemoryChannel::drainServer() {
  // Ending first makes the server's read report the end once every byte is consumed, so the loop
  // stops there.
  toServer->end();
  unsigned char sink[16384];
  while (mbedtls_ssl_read(&server->ssl, sink, sizeof sink) > 0) {
  }
  toServer->reset();
  toClient->reset();
}

std::filesystem::path fuzzUserFolder() { return hv::test::isolateUserFolders(); }

const Identity& fuzzIdentity() {
  fuzzUserFolder();
  static const Identity identity;
  return identity;
}

}  // namespace hv::fuzz
