// Round trips and throughput of the session channel on 127.0.0.1, next to the
// floors it is built on: a raw TCP echo and the TLS library driven directly
// over blocking sockets with the same cipher suite.
#include <arpa/inet.h>
#include <mbedtls/ssl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/direct_tls.h"
#include "support/program_arguments.h"
#include "session/identity.h"
#include "session/tcp_raw.h"
#include "session/tls.h"
#include "session/wire.h"
#include "support/loopback.h"

namespace {

using hv::bench::blockingConnect;
using hv::bench::DirectTls;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kRoundTrips = 20000;
constexpr std::size_t kSmall = 100;
constexpr std::size_t kLarge = 1 << 20;
constexpr int kLargeCount = 512;  // 512 MiB per throughput figure

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Loops because send may accept only part of the buffer. MSG_NOSIGNAL makes a closed peer give an
// error instead of SIGPIPE. A return of 0 is treated as failure, like -1, so the loop cannot spin
// forever.
void fullWrite(int s, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t k = ::send(s, p, n, MSG_NOSIGNAL);
    if (k <= 0) throw std::runtime_error("send");
    p += k, n -= static_cast<std::size_t>(k);
  }
}
// recv returning 0 means the peer closed before n bytes arrived, so it throws just as it does on
// an error.
void fullRead(int s, char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t k = ::recv(s, p, n, 0);
    if (k <= 0) throw std::runtime_error("recv");
    p += k, n -= static_cast<std::size_t>(k);
  }
}

// roundTripUs is the mean time of one small echo. megabytesPerSecond uses decimal megabytes, so
// each 1 MiB packet counts as 1.048576 MB.
struct Figures {
  double roundTripUs;
  double megabytesPerSecond;
};

// Floor figure: the peer thread echoes each small message, then reads every bulk packet and
// replies with one byte. The client times both phases against that.
Figures rawTcp() {
  const hv::test::LoopbackListener listener(4);
  std::thread echo([&] {
    const int s = listener.accept();
    int one = 1;
    // Disables Nagle on the echo side so the 100-byte replies are sent at once rather than held
    // back waiting for an ACK.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // One buffer of kLarge serves both phases; the small echo uses only its first kSmall bytes.
    std::vector<char> buffer(kLarge);
    for (int i = 0; i < kRoundTrips; ++i) {
      fullRead(s, buffer.data(), kSmall);
      fullWrite(s, buffer.data(), kSmall);
    }
    for (int i = 0; i < kLargeCount; ++i) fullRead(s, buffer.data(), kLarge);
    // The one-byte reply is sent only after all bulk data is read. The client waits for it, so the
    // timing covers delivery to the peer and not just filling socket buffers.
    fullWrite(s, "k", 1);
    ::close(s);
  });
  const int s = blockingConnect(listener.port());
  std::vector<char> buffer(kLarge, 'x');
  auto start = Clock::now();
  for (int i = 0; i < kRoundTrips; ++i) {
    fullWrite(s, buffer.data(), kSmall);
    fullRead(s, buffer.data(), kSmall);
  }
  Figures f{};
  // The total is averaged over all round trips: for example, 0.4 s / 20000 * 1e6 = 20 us.
  f.roundTripUs = seconds(Clock::now() - start) / kRoundTrips * 1e6;
  start = Clock::now();
  for (int i = 0; i < kLargeCount; ++i) fullWrite(s, buffer.data(), kLarge);
  fullRead(s, buffer.data(), 1);
  // For example, 512 * 1.048576 MB = 536.87 MB; sent in 0.5 s, that gives about 1074 MB/s.
  f.megabytesPerSecond = kLargeCount * (kLarge / 1e6) / seconds(Clock::now() - start);
  ::close(s);
  echo.join();
  return f;
}

// Same protocol as rawTcp, but over DirectTls with the cipher suite fixed to suite. Only the
// server end is given the identity.
Figures directTls(const hv::Identity& identity, int suite) {
  const hv::test::LoopbackListener listener(4);
  std::thread echo([&] {
    DirectTls server(listener.accept(), &identity, suite);
    std::vector<char> buffer(kLarge);
    for (int i = 0; i < kRoundTrips; ++i) {
      server.read(buffer.data(), kSmall);
      server.write(buffer.data(), kSmall);
    }
    for (int i = 0; i < kLargeCount; ++i) server.read(buffer.data(), kLarge);
    server.write("k", 1);
  });
  // A null identity makes this the client end of the handshake.
  DirectTls client(blockingConnect(listener.port()), nullptr, suite);
  std::vector<char> buffer(kLarge, 'x');
  auto start = Clock::now();
  for (int i = 0; i < kRoundTrips; ++i) {
    client.write(buffer.data(), kSmall);
    client.read(buffer.data(), kSmall);
  }
  Figures f{};
  f.roundTripUs = seconds(Clock::now() - start) / kRoundTrips * 1e6;
  start = Clock::now();
  for (int i = 0; i < kLargeCount; ++i) client.write(buffer.data(), kLarge);
  client.read(buffer.data(), 1);
  f.megabytesPerSecond = kLargeCount * (kLarge / 1e6) / seconds(Clock::now() - start);
  echo.join();
  return f;
}

struct ChannelPair {
  std::shared_ptr<hv::Tls> server, client;
};

// The server Tls is built on an async thread so that accepting and its handshake proceed while the
// client connects on this thread. get() waits for it and rethrows anything the server side threw.
// The client is given the identity's fingerprint, while the server gets an empty string.
ChannelPair channelPair(const hv::Identity& identity) {
  const hv::test::LoopbackListener listener(4);
  auto server = std::async(std::launch::async, [&] {
    return std::make_shared<hv::Tls>(std::make_shared<hv::TcpRaw>(listener.accept()), &identity, "");
  });
  auto client = std::make_shared<hv::Tls>(hv::connectTcp("127.0.0.1", listener.port(), 2500), nullptr,
                                          identity.fingerprint);
  return {server.get(), client};
}

// Requests and replies through the message layer, as a session makes them.
Figures wireFigures(const hv::Identity& identity, std::string& suite) {
  auto [serverTls, clientTls] = channelPair(identity);
  // Records the suite the channel actually negotiated, so main can drive the TLS library directly
  // with the same suite.
  suite = clientTls->ciphersuite();
  auto server = hv::Wire::create(serverTls);
  std::promise<void> received;
  int large = 0;
  // Packets carrying "Id" are requests and are echoed back with that value under "Reply". Every
  // other packet is a bulk packet; the last of kLargeCount fulfils the promise.
  server->onPacket = [&](const json& packet) {
    if (packet.contains("Id")) {
      server->send({{"Reply", packet["Id"]}, {"Data", packet["Data"]}});
    } else if (++large == kLargeCount) {
      received.set_value();
    }
  };
  server->start();
  auto client = hv::Wire::create(clientTls);
  client->start();
  // "Data" sized so the request body is about 100 bytes with its "Id".
  const json small = {{"Kind", "echo"}, {"Data", std::string(kSmall - 60, 'x')}};
  auto start = Clock::now();
  // Each request counts as one round trip in the figure below.
  for (int i = 0; i < kRoundTrips; ++i) client->request(small);
  Figures f{};
  f.roundTripUs = seconds(Clock::now() - start) / kRoundTrips * 1e6;
  // Subtracting 30 keeps the encoded packet near 1 MiB, but the figure still counts kLarge bytes
  // per packet.
  const json big = {{"Kind", "bulk"}, {"Data", std::string(kLarge - 30, 'y')}};
  start = Clock::now();
  for (int i = 0; i < kLargeCount; ++i) client->send(big);
  // Blocks until the server's callback has seen all bulk packets, so the time covers their receipt
  // and parsing.
  received.get_future().get();
  f.megabytesPerSecond = kLargeCount * (kLarge / 1e6) / seconds(Clock::now() - start);
  // Both ends are closed before their reader threads are joined.
  client->close();
  server->close();
  client->joinReader();
  server->joinReader();
  return f;
}

// Median time from connecting to a confirmed channel, both ends' handshakes
// included: what a session's start pays for the channel.
double handshakeMs(const hv::Identity& identity) {
  std::vector<double> times;
  // An odd count of 21 makes times[10] the exact middle value after sorting.
  for (int i = 0; i < 21; ++i) {
    const auto start = Clock::now();
    // The pair is destroyed at the end of each iteration, so every run opens a fresh connection.
    auto pair = channelPair(identity);
    times.push_back(seconds(Clock::now() - start) * 1e3);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The framing alone (length header and body bytes), without JSON.
double framingThroughput(const hv::Identity& identity) {
  auto [serverTls, clientTls] = channelPair(identity);
  // The lambda takes its own copy of the server shared_ptr, which keeps that channel alive for the
  // thread's whole run.
  std::thread reader([&, s = serverTls] {
    std::vector<unsigned char> body(kLarge);
    for (int i = 0; i < kLargeCount; ++i) {
      unsigned char header[4];
      s->readExact(header, 4, true);
      s->readExact(body.data(), kLarge, false);
    }
  });
  // The reader takes fixed sizes (4 then kLarge), so the four header bytes are just filler of the
  // right length.
  std::vector<unsigned char> packet(kLarge + 4, 'z');
  const auto start = Clock::now();
  for (int i = 0; i < kLargeCount; ++i) clientTls->writeAll(packet.data(), packet.size());
  // Joining before reading the clock makes the time include the server reading the last packet.
  reader.join();
  // Only body bytes are counted; the 4-byte headers are left out.
  return kLargeCount * (kLarge / 1e6) / seconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  hv::test::checkArguments(argc, argv, "usage: channel_bench\nTimes the secure channel against raw TCP and the TLS library on 127.0.0.1.", 0, 0);
  hv::test::flushEveryLine();
  hv::Identity identity;
  std::string suite;
  // Must run first: it fills suite, which the direct TLS run below needs.
  const Figures wire = wireFigures(identity, suite);
  const double framing = framingThroughput(identity);
  const int suiteId = mbedtls_ssl_get_ciphersuite_id(suite.c_str());
  const Figures tls = directTls(identity, suiteId);
  // The ChaCha20 suite is forced here whatever suite the channel negotiated.
  const Figures chacha = directTls(identity, MBEDTLS_TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256);
  // The other suite with the processor's AES instructions: what the cipher
  // alone costs a transfer, next to the preferred one.
  const Figures gcm = directTls(identity, MBEDTLS_TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256);
  const double handshake = handshakeMs(identity);
  const Figures tcp = rawTcp();

  std::printf("Session channel on 127.0.0.1 (negotiated suite %s)\n", suite.c_str());
  std::printf("%-44s %14s %12s\n", "", "round trip", "1 MiB pkts");
  std::printf("%-44s %11.1f us %7.0f MB/s\n", "raw TCP echo", tcp.roundTripUs, tcp.megabytesPerSecond);
  std::printf("%-44s %11.1f us %7.0f MB/s\n", "TLS library direct, negotiated suite", tls.roundTripUs,
              tls.megabytesPerSecond);
  std::printf("%-44s %11.1f us %7.0f MB/s\n", "TLS library direct, ChaCha20-Poly1305", chacha.roundTripUs,
              chacha.megabytesPerSecond);
  std::printf("%-44s %11.1f us %7.0f MB/s\n", "TLS library direct, AES-128-GCM", gcm.roundTripUs,
              gcm.megabytesPerSecond);
  std::printf("%-44s %14s %7.0f MB/s\n", "hv::Tls framing (no JSON)", "-", framing);
  std::printf("%-44s %11.1f us %7.0f MB/s\n", "hv::Wire request/reply and JSON packets", wire.roundTripUs,
              wire.megabytesPerSecond);
  std::printf("channel set-up (connect and both handshakes), median of 21: %.1f ms\n", handshake);
  // Converts mean microseconds to a rate: a 20 us round trip gives 1e6 / 20 = 50000 per second.
  std::printf("round trips per second: wire %.0f, raw TCP %.0f\n", 1e6 / wire.roundTripUs, 1e6 / tcp.roundTripUs);
  // The first ratio compares per-trip latency; the other two compare throughput against the
  // library driven directly with the negotiated suite.
  std::printf("ratios: wire round trip / raw TCP %.2f; framing / TLS direct %.2f; wire / TLS direct %.2f\n",
              wire.roundTripUs / tcp.roundTripUs, framing / tls.megabytesPerSecond,
              wire.megabytesPerSecond / tls.megabytesPerSecond);
  return 0;
}
