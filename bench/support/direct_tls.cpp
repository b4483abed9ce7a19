/*
 * Drives mbed TLS over blocking loopback sockets to measure one-way bulk transfer. DirectTls sets
 * up the random generator, configuration and session, and finishes the whole handshake in its
 * constructor. Its destructor frees all of it and closes the socket. write and read loop until the
 * full length has moved. directTlsOneWayCost runs the server side on a receiver thread and the
 * client on the calling thread. The client streams the bytes, then waits for a one-byte reply, so
 * the wall-clock span ends only after the receiver has read everything.
 */
#include "bench/support/direct_tls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <time.h>
#include <vector>

#include "support/loopback.h"

namespace hv::bench {

int blockingConnect(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // The socket is closed before throwing, so a failed connect leaves no descriptor behind.
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    throw std::runtime_error("connect");
  }
  int one = 1;
  // Nagle off lets the final one-byte reply go out at once instead of waiting to be merged.
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

DirectTls::DirectTls(int fd, const hv::Identity* identity, int suite) {
  mbedtls_ssl_init(&ssl);
  mbedtls_ssl_config_init(&config);
  mbedtls_entropy_init(&entropy);
  mbedtls_ctr_drbg_init(&drbg);
  net.fd = fd;
  // Only element 0 is set. Element 1 stays 0 as the terminator of the list passed to
  // mbedtls_ssl_conf_ciphersuites, so exactly one suite is offered.
  suites[0] = suite;
  mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0);
  mbedtls_ssl_config_defaults(&config, identity ? MBEDTLS_SSL_IS_SERVER : MBEDTLS_SSL_IS_CLIENT,
                              MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
  mbedtls_ssl_conf_rng(&config, mbedtls_ctr_drbg_random, &drbg);
  mbedtls_ssl_conf_authmode(&config, MBEDTLS_SSL_VERIFY_NONE);
  mbedtls_ssl_conf_ciphersuites(&config, suites);
  if (identity)
    mbedtls_ssl_conf_own_cert(&config, const_cast<mbedtls_x509_crt*>(&identity->certificate),
                              const_cast<mbedtls_pk_context*>(&identity->key));
  mbedtls_ssl_setup(&ssl, &config);
  mbedtls_ssl_set_bio(&ssl, &net, mbedtls_net_send, mbedtls_net_recv, nullptr);
  int r;
  // WANT_READ and WANT_WRITE are retried. Any other nonzero result ends construction.
  while ((r = mbedtls_ssl_handshake(&ssl)) != 0)
    if (r != MBEDTLS_ERR_SSL_WANT_READ && r != MBEDTLS_ERR_SSL_WANT_WRITE) {
      // A throwing constructor does not run the destructor, so it is called here to free the
      // contexts and close fd.
      this->~DirectTls();
      throw std::runtime_error("handshake");
    }
}

DirectTls::~DirectTls() {
  mbedtls_ssl_free(&ssl);
  mbedtls_ssl_config_free(&config);
  mbedtls_ctr_drbg_free(&drbg);
  mbedtls_entropy_free(&entropy);
  if (net.fd >= 0) ::close(net.fd);
  net.fd = -1;
}

void DirectTls::write(const char* p, std::size_t n) {
  while (n > 0) {
    // Each call hands over at most 16384 bytes, the TLS record payload limit. The pointer advances
    // by what was accepted.
    const int k = mbedtls_ssl_write(&ssl, reinterpret_cast<const unsigned char*>(p), std::min<std::size_t>(n, 16384));
    if (k <= 0) throw std::runtime_error("ssl_write");
    p += k, n -= static_cast<std::size_t>(k);
  }
}

void DirectTls::read(char* p, std::size_t n) {
  while (n > 0) {
    // A read may return less than asked, so a 1 MiB read takes several calls. A zero or negative
    // result throws.
    const int k = mbedtls_ssl_read(&ssl, reinterpret_cast<unsigned char*>(p), n);
    if (k <= 0) throw std::runtime_error("ssl_read");
    p += k, n -= static_cast<std::size_t>(k);
  }
}

namespace {

// CPU time of the calling thread only, so the sender and the receiver are charged separately.
double threadCpuSeconds() {
  timespec spent{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
  return double(spent.tv_sec) + double(spent.tv_nsec) / 1e9;
}

}  // namespace

double directTlsOneWay(const hv::Identity& identity, int suite, std::size_t bytes) {
  return directTlsOneWayCost(identity, suite, bytes).megabytesPerSecond;
}

OneWay directTlsOneWayCost(const hv::Identity& identity, int suite, std::size_t bytes) {
  constexpr std::size_t kChunk = 1 << 20;
  const hv::test::LoopbackListener listener(4);
  double receiverCpu = 0;
  // receiverCpu is written inside this thread and read only after join.
  std::thread receiver([&] {
    DirectTls server(listener.accept(), &identity, suite);
    std::vector<char> buffer(kChunk);
    const double cpuBefore = threadCpuSeconds();
    for (std::size_t left = bytes; left > 0;) {
      const std::size_t n = std::min(left, kChunk);
      server.read(buffer.data(), n);
      left -= n;
    }
    receiverCpu = threadCpuSeconds() - cpuBefore;
    // The reply tells the client every byte arrived. The receiver's CPU time was taken before this
    // write.
    server.write("k", 1);
  });
  // Construction blocks until the handshake with the receiver thread's server completes, so timing
  // starts after it.
  DirectTls client(blockingConnect(listener.port()), nullptr, suite);
  std::vector<char> buffer(kChunk, 'x');
  const auto start = std::chrono::steady_clock::now();
  const double cpuBefore = threadCpuSeconds();
  for (std::size_t left = bytes; left > 0;) {
    const std::size_t n = std::min(left, kChunk);
    client.write(buffer.data(), n);
    left -= n;
  }
  const double senderCpu = threadCpuSeconds() - cpuBefore;
  // Waiting for the reply makes the timed span cover the receiver's reads too.
  client.read(buffer.data(), 1);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  receiver.join();
  const double mebibytes = double(bytes) / 1048576.0;
  // Example: 256 MiB (268,435,456 bytes) in 2 s gives 134.2 MB/s. 0.5 s of sender CPU gives
  // 500/256 ≈ 1.95 ms per MiB.
  return {double(bytes) / 1e6 / seconds, senderCpu * 1e3 / mebibytes, receiverCpu * 1e3 / mebibytes};
}

}  // namespace hv::bench
