#pragma once
// The TLS library driven directly over blocking loopback sockets, without
// our channel, framing or JSON: the floor of any channel built on it.
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>

#include <cstddef>

#include "session/identity.h"

namespace hv::bench {

// A connected, blocking TCP socket to 127.0.0.1:port with Nagle off.
int blockingConnect(int port);

// One end of a connection on the socket fd (closed with the object): the
// server with identity, else the client; only the one suite is offered.
class DirectTls {
 public:
  DirectTls(int fd, const hv::Identity* identity, int suite);
  ~DirectTls();
  DirectTls(const DirectTls&) = delete;
  DirectTls& operator=(const DirectTls&) = delete;

  void write(const char* data, std::size_t length);
  void read(char* data, std::size_t length);

 private:
  mbedtls_ssl_context ssl;
  mbedtls_ssl_config config;
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_net_context net;
  int suites[2] = {0, 0};
};

// Bytes sent one way through the TLS library with the suite, in 1 MiB
// writes, until the receiver has them all.
struct OneWay {
  double megabytesPerSecond = 0;  // 10^6 bytes
  // Processor time of the sending and the receiving thread, milliseconds per
  // MiB sent: what each side's record layer and cipher cost, which moves far
  // less with the machine's load than the rate does.
  double senderMsPerMiB = 0, receiverMsPerMiB = 0;
};
OneWay directTlsOneWayCost(const hv::Identity& identity, int suite, std::size_t bytes);
// Its rate alone.
double directTlsOneWay(const hv::Identity& identity, int suite, std::size_t bytes);

}  // namespace hv::bench
