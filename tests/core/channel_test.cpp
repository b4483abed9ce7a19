// The secure channel end to end on 127.0.0.1: TCP transport, TLS with a
// pinned host identity, packet framing and the message layer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl_ciphersuites.h>
#include <mbedtls/ssl.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <future>
#include <random>
#include <stdexcept>
#include <thread>

#include "base/utilities.h"
#include "session/identity.h"
#include "session/tcp_raw.h"
#include "session/tls.h"
#include "session/wire.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/loopback.h"
#include "support/watched_host.h"

namespace {

using nlohmann::json;
using testing::StrEq;
using testing::StartsWith;
using namespace std::chrono_literals;

// The peer's side of a connection on 127.0.0.1, as the library's transport.
class Listener : public hv::test::LoopbackListener {
 public:
  std::shared_ptr<hv::Raw> accept() { return std::make_shared<hv::TcpRaw>(LoopbackListener::accept()); }
};

struct Identities {
  hv::Identity host;
  hv::Identity other;
};

Identities& identities() {
  static Identities shared;
  return shared;
}

struct Pair {
  std::shared_ptr<hv::Tls> server;
  std::shared_ptr<hv::Tls> client;
};

// Which record layer each side keeps after the handshake.
struct Records {
  bool serverLibrary = false;
  bool clientLibrary = false;
};

// Server and client handshakes run at once, as they do between two processes.
// wrap: the client's transport, given the TCP one.
Pair connectPair(Listener& listener, const std::string& fingerprint, Records records = {},
                 const std::function<std::shared_ptr<hv::Raw>(std::shared_ptr<hv::Raw>)>& wrap = {}) {
  auto server = std::async(std::launch::async, [&] {
    return std::make_shared<hv::Tls>(listener.accept(), &identities().host, "", 20s, records.serverLibrary);
  });
  std::shared_ptr<hv::Tls> client;
  try {
    auto raw = hv::connectTcp("127.0.0.1", listener.port(), 2500);
    client = std::make_shared<hv::Tls>(wrap ? wrap(raw) : raw, nullptr, fingerprint, 20s, records.clientLibrary);
  } catch (...) {
    try {
      server.get();
    } catch (...) {
    }
    throw;
  }
  return {server.get(), client};
}

// Answers every request with its "Data" and "Seq", replying to pairs of
// requests in the opposite order of their arrival.
struct ReversingServer {
  std::shared_ptr<hv::Wire> wire;
  std::vector<json> held;
  std::mutex lock;
  std::promise<std::string> closed;

  explicit ReversingServer(std::shared_ptr<hv::Tls> tls) : wire(hv::Wire::create(std::move(tls))) {
    wire->onPacket = [this](const json& packet) {
      if (!packet.contains("Id")) return;
      std::lock_guard guard(lock);
      held.push_back(packet);
      if (packet.value("Pair", false) && held.size() < 2) return;
      for (auto it = held.rbegin(); it != held.rend(); ++it) {
        json reply = {{"Reply", (*it)["Id"]}, {"Seq", (*it)["Seq"]}};
        if (it->contains("Data")) reply["Data"] = (*it)["Data"];
        if (it->value("Refuse", false)) reply = {{"Reply", (*it)["Id"]}, {"Kind", "error"}};
        wire->send(reply);
      }
      held.clear();
    };
    wire->onClosed = [this] { closed.set_value(wire->closeReason()); };
    wire->start();
  }
  ~ReversingServer() {
    wire->close();
    wire->joinReader();
  }
};

class Channel : public testing::Test {
 protected:
  Listener listener;
};

TEST_F(Channel, PinnedClientNegotiatesModernTls) {
  auto [server, client] = connectPair(listener, identities().host.fingerprint);
  const auto version = client->protocolVersion();
  EXPECT_TRUE(version == "TLSv1.2" || version == "TLSv1.3") << version;
  EXPECT_EQ(server->protocolVersion(), version);
  EXPECT_EQ(client->ciphersuite(), "TLS-ECDHE-RSA-WITH-CHACHA20-POLY1305-SHA256");
}

// A peer that offers only one of the suites the channel falls back on still
// gets a channel with it: older or other builds need not offer the first.
TEST_F(Channel, APeerWithOnlyAFallBackSuiteIsServedWithIt) {
  for (const int suite : {MBEDTLS_TLS_DHE_RSA_WITH_AES_128_CCM, MBEDTLS_TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256}) {
    const std::string name = mbedtls_ssl_get_ciphersuite_name(suite);
    SCOPED_TRACE(name);
    auto server = std::async(std::launch::async, [&] {
      auto tls = std::make_shared<hv::Tls>(listener.accept(), &identities().host, "");
      return std::pair{tls, tls->readPacket()};
    });
    mbedtls_net_context net;
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config config;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context random;
    mbedtls_net_init(&net);
    mbedtls_ssl_init(&ssl);
    mbedtls_ssl_config_init(&config);
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&random);
    const int offered[] = {suite, 0};
    // Connected first, whatever fails later: the server side waits for it.
    int code = mbedtls_net_connect(&net, "127.0.0.1", std::to_string(listener.port()).c_str(), MBEDTLS_NET_PROTO_TCP);
    if (code == 0) code = mbedtls_ctr_drbg_seed(&random, mbedtls_entropy_func, &entropy, nullptr, 0);
    if (code == 0)
      code = mbedtls_ssl_config_defaults(&config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                         MBEDTLS_SSL_PRESET_DEFAULT);
    mbedtls_ssl_conf_rng(&config, mbedtls_ctr_drbg_random, &random);
    mbedtls_ssl_conf_authmode(&config, MBEDTLS_SSL_VERIFY_NONE);
    mbedtls_ssl_conf_ciphersuites(&config, offered);
    if (code == 0) code = mbedtls_ssl_setup(&ssl, &config);
    mbedtls_ssl_set_bio(&ssl, &net, mbedtls_net_send, mbedtls_net_recv, nullptr);
    while (code == 0 && (code = mbedtls_ssl_handshake(&ssl)) != 0)
      if (code == MBEDTLS_ERR_SSL_WANT_READ || code == MBEDTLS_ERR_SSL_WANT_WRITE) code = 0;
    const std::string packet = std::string("\0\0\0\x0d", 4) + R"({"Kind":"hi"})";
    if (code == 0) code = mbedtls_ssl_write(&ssl, reinterpret_cast<const unsigned char*>(packet.data()), packet.size()) ==
                                  int(packet.size()) ? 0 : -1;
    EXPECT_EQ(code, 0);
    if (code == 0) {
      auto [tls, received] = server.get();
      EXPECT_EQ(tls->ciphersuite(), name);
      EXPECT_EQ(received, json({{"Kind", "hi"}}));
    }
    mbedtls_ssl_close_notify(&ssl);
    mbedtls_net_free(&net);
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&config);
    mbedtls_ctr_drbg_free(&random);
    mbedtls_entropy_free(&entropy);
    if (code != 0) {
      try {
        server.get();
      } catch (const std::exception&) {
      }
    }
  }
}

// OpenSSL's client offering one kind of suite or curve at a time: the host
// takes only ephemeral key exchange with a full-tag AEAD cipher on a curve of
// 256 bits or more, and still gives the first of its own suites to a peer
// that offers it.
TEST_F(Channel, TheHostRefusesSuitesWithoutForwardSecrecyOrAFullTagAndSmallCurves) {
  const std::string openssl = "/usr/bin/openssl";
  ASSERT_EQ(::access(openssl.c_str(), X_OK), 0) << "openssl (the command) is needed";
  struct Attempt {
    std::vector<std::string> offer;
    std::string served;  // empty: refused
  };
  const std::vector<Attempt> attempts = {
      {{"-cipher", "AES128-SHA:@SECLEVEL=0"}, ""},
      {{"-cipher", "AES128-GCM-SHA256:@SECLEVEL=0"}, ""},
      {{"-cipher", "ECDHE-RSA-AES128-SHA:@SECLEVEL=0"}, ""},
      {{"-cipher", "DHE-RSA-AES128-CCM8:@SECLEVEL=0"}, ""},
      {{"-cipher", "ECDHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0", "-groups", "P-192"}, ""},
      {{"-cipher", "ECDHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0", "-groups", "P-224"}, ""},
      {{"-cipher", "ECDHE-RSA-CHACHA20-POLY1305", "-groups", "X25519"}, "TLS-ECDHE-RSA-WITH-CHACHA20-POLY1305-SHA256"},
      {{"-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-groups", "P-256"}, "TLS-ECDHE-RSA-WITH-AES-128-GCM-SHA256"},
  };
  for (const auto& attempt : attempts) {
    std::vector<std::string> arguments = {"s_client", "-connect", "127.0.0.1:" + std::to_string(listener.port()),
                                          "-tls1_2"};
    arguments.insert(arguments.end(), attempt.offer.begin(), attempt.offer.end());
    SCOPED_TRACE(testing::PrintToString(attempt.offer));
    const pid_t client = hv::test::spawnProgram(openssl, arguments, {});
    std::string served;
    try {
      auto tls = std::make_shared<hv::Tls>(listener.accept(), &identities().host, "", 10s);
      served = tls->ciphersuite();
    } catch (const std::exception& refused) {
      EXPECT_THAT(refused.what(), StartsWith("TLS: "));
    }
    ::kill(client, SIGTERM);
    int status = 0;
    ::waitpid(client, &status, 0);
    EXPECT_EQ(served, attempt.served);
  }
}

TEST_F(Channel, DifferentIdentityIsRefusedWithTheUserText) {
  EXPECT_THAT([&] { connectPair(listener, identities().other.fingerprint); },
              testing::ThrowsMessage<std::runtime_error>(StrEq("TLS sertifika kimliği eşleşmedi.")));
}

TEST_F(Channel, ShortFingerprintIsRefusedBeforeConnecting) {
  auto raw = hv::connectTcp("127.0.0.1", listener.port(), 2500);
  EXPECT_THAT([&] { hv::Tls(raw, nullptr, std::string(63, 'A')); },
              testing::ThrowsMessage<std::runtime_error>(StrEq("Sertifika kimliği eksik.")));
}

// A code that names a port where some other server answers (here a web
// server) fails in words a person reads, not the TLS library's.
TEST_F(Channel, AServerThatSpeaksNoTlsIsSaidInTurkish) {
  auto server = std::async(std::launch::async, [&] {
    auto raw = listener.accept();
    const std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    raw->write(reinterpret_cast<const unsigned char*>(answer.data()), answer.size());
    return raw;  // open until the client has given up
  });
  auto raw = hv::connectTcp("127.0.0.1", listener.port(), 2500);
  EXPECT_THAT([&] { hv::Tls(raw, nullptr, identities().host.fingerprint); },
              testing::ThrowsMessage<std::runtime_error>(StrEq("TLS: Karşı taraftan geçersiz güvenli bağlantı verisi geldi.")));
  server.get();
}

TEST_F(Channel, PacketsAtBothSizeLimitsPassBothWays) {
  auto [serverTls, clientTls] = connectPair(listener, identities().host.fingerprint);
  // {"D":"xxx..."} sized so the body is exactly the largest packet.
  const json largest = {{"D", std::string(hv::kMaxPacket - 8, 'x')}};
  ASSERT_EQ(largest.dump().size(), hv::kMaxPacket);
  for (auto [writer, reader] : {std::pair{clientTls, serverTls}, std::pair{serverTls, clientTls}}) {
    auto sent = std::async(std::launch::async, [&, w = writer] {
      w->writePacket(json::object());  // "{}": the smallest packet, 2 bytes
      w->writePacket(largest);
    });
    EXPECT_EQ(reader->readPacket(), json::object());
    EXPECT_EQ(reader->readPacket(), largest);
    sent.get();
  }
  const json oneMore = {{"D", std::string(hv::kMaxPacket - 7, 'x')}};
  EXPECT_THAT([&] { clientTls->writePacket(oneMore); },
              testing::ThrowsMessage<std::runtime_error>(StrEq("Paket çok büyük.")));
}

// The channel protects its records itself once the handshake is done; they
// must be the very records the TLS library reads and writes, whichever side
// keeps the library's, and each direction must work while the other does.
struct Pairing {
  const char* name;
  Records records;
};

class RecordLayers : public testing::TestWithParam<Pairing> {};

TEST_P(RecordLayers, PacketsOfEverySizeCrossBothWaysAtOnce) {
  Listener listener;
  const Records records = GetParam().records;
  auto [serverTls, clientTls] = connectPair(listener, identities().host.fingerprint, records);
  EXPECT_EQ(serverTls->ownRecords(), !records.serverLibrary);
  EXPECT_EQ(clientTls->ownRecords(), !records.clientLibrary);
  // Bodies around one record (16 KiB), a block's worth, and the largest packet.
  std::vector<json> packets = {json::object()};
  for (const std::size_t size : {16373u, 16374u, 16375u, 65536u, 262'144u, 1'000'003u})
    packets.push_back({{"D", std::string(size, 'a' + char(size % 26))}});
  packets.push_back({{"D", std::string(hv::kMaxPacket - 8, 'z')}});
  auto run = [&](const std::shared_ptr<hv::Tls>& writer, const std::shared_ptr<hv::Tls>& reader) {
    auto sent = std::async(std::launch::async, [&] {
      for (const auto& packet : packets) writer->writePacket(packet);
    });
    for (const auto& packet : packets) EXPECT_EQ(reader->readPacket(), packet);
    sent.get();
  };
  auto upstream = std::async(std::launch::async, [&, s = serverTls, c = clientTls] { run(c, s); });
  run(serverTls, clientTls);
  upstream.get();
  // A packet written a byte at a time travels in one-byte records.
  const std::string small = std::string("\0\0\0\x0d", 4) + R"({"Kind":"hi"})";
  for (const char c : small) clientTls->writeAll(reinterpret_cast<const unsigned char*>(&c), 1);
  EXPECT_EQ(serverTls->readPacket(), json({{"Kind", "hi"}}));
}

INSTANTIATE_TEST_SUITE_P(Channel, RecordLayers,
                         testing::Values(Pairing{"BothOwn", {false, false}}, Pairing{"LibraryServer", {true, false}},
                                         Pairing{"LibraryClient", {false, true}}),
                         [](const auto& info) { return info.param.name; });

// A transport that alters the first write the client makes once armed, as
// someone on the path could.
class AlteringRaw : public hv::Raw {
 public:
  AlteringRaw(std::shared_ptr<hv::Raw> inner, std::function<void(std::string&)> alter)
      : inner_(std::move(inner)), alter_(std::move(alter)) {}
  int read(unsigned char* buffer, std::size_t length) override { return inner_->read(buffer, length); }
  int write(const unsigned char* data, std::size_t length) override {
    if (!armed.exchange(false)) return inner_->write(data, length);
    std::string bytes(reinterpret_cast<const char*>(data), length);
    alter_(bytes);
    for (std::size_t done = 0; done < bytes.size();) {
      const int n = inner_->write(reinterpret_cast<const unsigned char*>(bytes.data()) + done, bytes.size() - done);
      if (n > 0)
        done += std::size_t(n);
      else if (n == MBEDTLS_ERR_SSL_WANT_WRITE)
        inner_->waitReady(true, 1000ms);
      else
        return n;
    }
    return static_cast<int>(length);
  }
  void close() override { inner_->close(); }
  void waitReady(bool forWrite, std::chrono::milliseconds timeout) override { inner_->waitReady(forWrite, timeout); }
  std::atomic<bool> armed{false};

 private:
  std::shared_ptr<hv::Raw> inner_;
  std::function<void(std::string&)> alter_;
};

struct Alteration {
  const char* name;
  std::function<void(std::string&)> alter;
  int packetsDelivered;  // before the channel fails
  const char* logged;    // part of the TLS library's text, which goes to the log
};

// The native log of this process, in a folder of the test's own.
std::string nativeLog() {
  std::ifstream log(*hv::platform::localAppDataFolder() / "Halvio" / "Logs" / "native.log");
  return {std::istreambuf_iterator<char>(log), {}};
}

class AlteredRecords : public testing::TestWithParam<Alteration> {
 protected:
  static void SetUpTestSuite() { hv::test::isolateUserFolders(); }
};

TEST_P(AlteredRecords, EndTheChannelAndDeliverNothingOfThem) {
  Listener listener;
  std::shared_ptr<AlteringRaw> altering;
  auto [serverTls, clientTls] = connectPair(listener, identities().host.fingerprint, {}, [&](auto raw) {
    return altering = std::make_shared<AlteringRaw>(raw, GetParam().alter);
  });
  ASSERT_TRUE(serverTls->ownRecords());
  altering->armed = true;
  const json packet = {{"Kind", "block"}, {"D", std::string(40'000, 'q')}};
  clientTls->writePacket(packet);
  for (int i = 0; i < GetParam().packetsDelivered; ++i) EXPECT_EQ(serverTls->readPacket(), packet);
  EXPECT_THAT([&] { serverTls->readPacket(); },
              testing::ThrowsMessage<std::runtime_error>(StrEq("TLS: Karşı taraftan geçersiz güvenli bağlantı verisi geldi.")));
  EXPECT_THAT(nativeLog(), testing::HasSubstr(GetParam().logged));
}

INSTANTIATE_TEST_SUITE_P(
    Channel, AlteredRecords,
    testing::Values(Alteration{"CiphertextBit", [](std::string& b) { b[9] ^= 0x01; }, 0, "MAC"},
                    Alteration{"TagBit", [](std::string& b) { b.back() ^= 0x80; }, 0, "MAC"},
                    // The type is authenticated with the record: a handshake
                    // record cannot be made of application data.
                    Alteration{"RecordType", [](std::string& b) { b[0] = 22; }, 0, "MAC"},
                    // Each record's sequence number is in its nonce.
                    Alteration{"Replayed", [](std::string& b) { b += b; }, 1, "MAC"},
                    Alteration{"Reordered",
                               [](std::string& b) {
                                 const std::size_t first = 5 + ((std::size_t(std::uint8_t(b[3])) << 8) | std::uint8_t(b[4]));
                                 b = b.substr(first) + b.substr(0, first);
                               },
                               0, "MAC"},
                    Alteration{"OversizedRecord", [](std::string& b) { b[3] = char(0xFF); }, 0, "invalid SSL record"}),
    [](const auto& info) { return info.param.name; });

// A peer that keeps the library's records may end with a close_notify alert.
TEST_F(Channel, APeersCloseNotifyEndsTheReaderAsAClose) {
  auto [serverTls, clientTls] = connectPair(listener, identities().host.fingerprint, {true, false});
  ASSERT_TRUE(clientTls->ownRecords());
  serverTls->writePacket({{"Kind", "last"}});
  {
    std::lock_guard guard(serverTls->callLock);
    ASSERT_EQ(mbedtls_ssl_close_notify(&serverTls->ssl), 0);
  }
  EXPECT_EQ(clientTls->readPacket(), json({{"Kind", "last"}}));
  EXPECT_THAT([&] { clientTls->readPacket(); },
              testing::ThrowsMessage<std::runtime_error>(StrEq("Bağlantı kapandı.")));
}

TEST_F(Channel, RepliesAnsweredInTheOppositeOrderReachTheirRequests) {
  auto [serverTls, clientTls] = connectPair(listener, identities().host.fingerprint);
  ReversingServer server(serverTls);
  auto client = hv::Wire::create(clientTls);
  client->start();
  const std::string big(8'000'000, 'b');
  auto first = std::async(std::launch::async, [&] {
    return client->request({{"Kind", "echo"}, {"Seq", 1}, {"Pair", true}, {"Data", big}});
  });
  auto second = std::async(std::launch::async, [&] {
    return client->request({{"Kind", "echo"}, {"Seq", 2}, {"Pair", true}, {"Data", "small"}});
  });
  const json a = first.get(), b = second.get();
  EXPECT_EQ(a["Seq"], 1);
  EXPECT_EQ(a["Data"].get_ref<const std::string&>().size(), big.size());
  EXPECT_EQ(b["Seq"], 2);
  EXPECT_EQ(b["Data"], "small");
  EXPECT_EQ(a["Reply"].get<std::string>().size(), 32u);
  client->close();
  client->joinReader();
}

TEST_F(Channel, ErrorReplyWithoutTextIsARefusal) {
  auto [serverTls, clientTls] = connectPair(listener, identities().host.fingerprint);
  ReversingServer server(serverTls);
  auto client = hv::Wire::create(clientTls);
  client->start();
  EXPECT_THAT([&] { client->request({{"Kind", "x"}, {"Seq", 1}, {"Refuse", true}}); },
              testing::ThrowsMessage<std::runtime_error>(StrEq("İstek reddedildi.")));
  client->close();
  client->joinReader();
}

TEST_F(Channel, ClosingDuringAPendingRequestFailsItAtOnce) {
  auto [serverTls, clientTls] = connectPair(listener, identities().host.fingerprint);
  auto silent = hv::Wire::create(serverTls);  // never answers
  silent->start();
  auto client = hv::Wire::create(clientTls);
  int closedCalls = 0;
  client->onClosed = [&] { ++closedCalls; };
  client->start();
  const auto started = std::chrono::steady_clock::now();
  auto waiting = std::async(std::launch::async, [&] { return client->request({{"Kind", "wait"}}); });
  std::this_thread::sleep_for(100ms);
  client->close();
  EXPECT_THAT([&] { waiting.get(); }, testing::ThrowsMessage<std::runtime_error>(StrEq("Bağlantı kapandı.")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);  // not the 40 s reply limit
  EXPECT_THAT([&] { client->send({{"Kind", "late"}}); },
              testing::ThrowsMessage<std::runtime_error>(StrEq("Bağlantı kapandı.")));
  client->joinReader();
  EXPECT_EQ(closedCalls, 1);
  EXPECT_EQ(client->closeReason(), "");  // a local close has no reason
  silent->close();
  silent->joinReader();
}

// After a welcome the reader may wait for the next header without limit; it
// sleeps on the socket, so only the close can wake it, and it must.
TEST_F(Channel, ClosingWakesAReaderThatMayWaitWithoutLimit) {
  auto [serverTls, clientTls] = connectPair(listener, identities().host.fingerprint);
  auto server = hv::Wire::create(serverTls);
  server->start();
  auto client = hv::Wire::create(clientTls);
  std::promise<void> closed;
  client->onClosed = [&] { closed.set_value(); };
  client->start();
  server->send({{"Kind", "welcome"}});
  for (int i = 0; i < 1000 && !client->welcomed.load(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(client->welcomed.load());
  std::this_thread::sleep_for(50ms);  // the reader is back in its wait
  client->close();
  EXPECT_EQ(closed.get_future().wait_for(10s), std::future_status::ready);
  client->joinReader();
  server->close();
  server->joinReader();
}

// The viewer's keepalive counts from the welcome, however long the host's
// user took to answer: a ping sent at once would come before the viewer has
// confirmed its session, to a host that refuses it until then.
TEST_F(Channel, TheFirstPingComesAWholeIntervalAfterALateWelcome) {
  using Clock = std::chrono::steady_clock;
  auto [serverTls, clientTls] = connectPair(listener, identities().host.fingerprint);
  auto server = hv::Wire::create(serverTls);
  std::mutex lock;
  std::condition_variable arrived;
  std::string helloId;
  std::optional<Clock::time_point> firstPing;
  server->onPacket = [&](const json& packet) {
    std::lock_guard guard(lock);
    if (packet.value("Kind", "") == "hello") helloId = packet.value("Id", "");
    if (packet.value("Kind", "") == "ping") {
      if (!firstPing) firstPing = Clock::now();
      server->send({{"Reply", packet.value("Id", "")}});
    }
    arrived.notify_all();
  };
  server->start();
  auto client = hv::Wire::create(clientTls);
  client->start();
  auto welcome = std::async(std::launch::async, [&] { return client->request({{"Kind", "hello"}}); });
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(arrived.wait_for(guard, 30s, [&] { return !helloId.empty(); }));
  }
  // The host's user answers after a little more than one interval.
  std::this_thread::sleep_for(16s);
  const auto welcomed = Clock::now();
  server->send({{"Kind", "welcome"}, {"Reply", helloId}});
  EXPECT_EQ(welcome.get()["Kind"], "welcome");
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(arrived.wait_for(guard, 60s, [&] { return firstPing.has_value(); }));
    EXPECT_GE(*firstPing - welcomed, 15s);
  }
  EXPECT_FALSE(client->closed.load());
  client->close();
  client->joinReader();
  server->close();
  server->joinReader();
}

// Once closed and joined, no thread of the wire is left holding it: the
// owner's last reference takes the channel with it, there and then. A ping
// thread still ending later would free the channel's cipher state while the
// process exits and libcrypto tears its own down.
TEST_F(Channel, AJoinedWireLeavesNoThreadHoldingTheChannel) {
  for (const bool welcomed : {false, true}) {
    SCOPED_TRACE(welcomed ? "pinging side" : "side that never pings");
    auto [serverTls, clientTls] = connectPair(listener, identities().host.fingerprint);
    auto client = hv::Wire::create(clientTls);
    client->start();
    if (welcomed) {
      serverTls->writePacket({{"Kind", "welcome"}});
      for (int i = 0; i < 1000 && !client->welcomed.load(); ++i) std::this_thread::sleep_for(10ms);
      ASSERT_TRUE(client->welcomed.load());
    }
    const std::weak_ptr<hv::Tls> channel = clientTls;
    clientTls.reset();
    client->close();
    client->joinReader();
    EXPECT_EQ(client.use_count(), 1);
    client.reset();
    EXPECT_TRUE(channel.expired());
  }
}

TEST_F(Channel, PeerCloseEndsTheReaderWithThePartText) {
  auto [serverTls, clientTls] = connectPair(listener, identities().host.fingerprint);
  auto client = hv::Wire::create(clientTls);
  std::promise<void> closed;
  client->onClosed = [&] { closed.set_value(); };
  client->start();
  serverTls->close();
  closed.get_future().get();
  EXPECT_EQ(client->closeReason(), "Bağlantı kapandı.");
  client->joinReader();
}

TEST_F(Channel, ClosingFromInsideTheHandlerStillRunsClosedOnce) {
  auto [serverTls, clientTls] = connectPair(listener, identities().host.fingerprint);
  auto client = hv::Wire::create(clientTls);
  std::atomic<int> closedCalls{0};
  std::promise<void> done;
  client->onPacket = [&](const json&) { client->closeWith("Ekran parçası geçersiz."); };
  client->onClosed = [&] {
    if (++closedCalls == 1) done.set_value();
  };
  client->start();
  serverTls->writePacket({{"Kind", "tile"}});
  done.get_future().get();
  client->joinReader();
  EXPECT_EQ(closedCalls.load(), 1);
  EXPECT_EQ(client->closeReason(), "Ekran parçası geçersiz.");
}

// Bad input on a listening channel ends only that connection, with the text
// the framing gives, and a healthy connection carries on.
struct BadInput {
  const char* name;
  std::string bytes;  // written raw over TLS after the handshake; empty: not TLS at all
  bool closeAfter;
  std::string reason;
};

class BadInputOnChannel : public testing::TestWithParam<BadInput> {};

std::string header(std::uint32_t n) {
  return {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
}

TEST_P(BadInputOnChannel, ClosesThatConnectionOnly) {
  Listener listener;
  auto [healthyServerTls, healthyClientTls] = connectPair(listener, identities().host.fingerprint);
  ReversingServer healthy(healthyServerTls);
  auto healthyClient = hv::Wire::create(healthyClientTls);
  healthyClient->start();

  const auto& input = GetParam();
  if (input.bytes.empty()) {
    // Random bytes in place of a TLS handshake.
    auto server = std::async(std::launch::async, [&] {
      return std::make_shared<hv::Tls>(listener.accept(), &identities().host, "");
    });
    auto raw = hv::connectTcp("127.0.0.1", listener.port(), 2500);
    std::mt19937 random(7);
    std::string noise(4096, '\0');
    for (auto& c : noise) c = static_cast<char>(random());
    raw->write(reinterpret_cast<const unsigned char*>(noise.data()), noise.size());
    EXPECT_THAT([&] { server.get(); }, testing::ThrowsMessage<std::runtime_error>(StartsWith("TLS: ")));
  } else {
    auto [serverTls, clientTls] = connectPair(listener, identities().host.fingerprint);
    ReversingServer victim(serverTls);
    clientTls->writeAll(reinterpret_cast<const unsigned char*>(input.bytes.data()), input.bytes.size());
    if (input.closeAfter) clientTls->close();
    auto reason = victim.closed.get_future();
    ASSERT_EQ(reason.wait_for(30s), std::future_status::ready);
    EXPECT_THAT(reason.get(), StartsWith(input.reason));
  }
  EXPECT_EQ(healthyClient->request({{"Kind", "echo"}, {"Seq", 9}, {"Data", "still here"}})["Data"], "still here");
  healthyClient->close();
  healthyClient->joinReader();
}

INSTANTIATE_TEST_SUITE_P(
    Framing, BadInputOnChannel,
    testing::Values(BadInput{"RandomBytesInsteadOfTls", "", false, ""},
                    BadInput{"LengthOne", header(1) + "{", false, "Paket boyutu geçersiz."},
                    BadInput{"LengthZero", header(0), false, "Paket boyutu geçersiz."},
                    BadInput{"Oversized", header(hv::kMaxPacket + 1), false, "Paket boyutu geçersiz."},
                    BadInput{"HugeLength", header(0xFFFFFFFF), false, "Paket boyutu geçersiz."},
                    BadInput{"TruncatedHeader", header(100).substr(0, 2), true, "Bağlantı kapandı."},
                    BadInput{"TruncatedBody", header(100) + "{\"Kind\"", true, "Bağlantı kapandı."},
                    BadInput{"NotJson", header(4) + "nope", false, "Paket geçersiz."},
                    BadInput{"NestedTooDeep", header(600) + std::string(600, '['), false,
                             "JSON metni çok derin iç içe."}),
    [](const auto& info) { return info.param.name; });

// A body takes memory as its bytes arrive, not as its length says: peers
// that name the largest packet and send only the start of it before they
// hang up have cost about what they sent, far from 8 MiB each.
TEST(Framing, ABodyTakesMemoryOnlyAsItsBytesArrive) {
  constexpr int kPeers = 16;
  Listener listener;
  std::vector<Pair> pairs;
  for (int i = 0; i < kPeers; ++i) pairs.push_back(connectPair(listener, identities().host.fingerprint));
  const std::string start = header(hv::kMaxPacket) + R"({"D":")" + std::string(100'000, 'm');
  const long before = hv::test::processFigures(::getpid()).residentKiB;
  for (auto& [server, client] : pairs) {
    auto sent = std::async(std::launch::async, [&, c = client] {
      c->writeAll(reinterpret_cast<const unsigned char*>(start.data()), start.size());
      c->close();
    });
    // Read up to the hang-up: all that came is in.
    const auto reader = server;
    EXPECT_THAT([&] { reader->readPacket(); },
                testing::ThrowsMessage<std::runtime_error>(StrEq("Bağlantı kapandı.")));
    sent.get();
  }
  const long grownKiB = hv::test::processFigures(::getpid()).residentKiB - before;
  std::printf("%d bodies of %zu bytes named, %zu sent: grew %ld KiB\n", kPeers, hv::kMaxPacket, start.size(),
              grownKiB);
  EXPECT_LT(grownKiB, long(kPeers * hv::kMaxPacket / 4 / 1024));
}

// Every packet is an object whose "Kind" and "Reply", where present, are
// text. Valid JSON of another shape never reaches the handler: it ends the
// connection, with a reason the person can read rather than the JSON
// library's English type error.
TEST(Framing, PacketsOutsideTheEnvelopeEndTheConnectionWithAReadableReason) {
  for (const std::string text : {"[]", R"({"Kind":1})", R"({"Kind":"x","Reply":5})", R"({"Kind":null})", R"("text")",
                                 "77", "null"}) {
    Listener listener;
    auto [serverTls, clientTls] = connectPair(listener, identities().host.fingerprint);
    std::atomic<int> handled{0};
    auto server = hv::Wire::create(serverTls);
    server->onPacket = [&](const json&) { ++handled; };
    const std::string first = R"({"Kind":"x","Reply":"nobody"})";  // a sound envelope goes to the handler
    for (const auto& body : {first, text}) {
      const std::string packet = header(static_cast<std::uint32_t>(body.size())) + body;
      clientTls->writeAll(reinterpret_cast<const unsigned char*>(packet.data()), packet.size());
    }
    server->start();
    server->joinReader();  // ends at the second packet
    EXPECT_EQ(handled.load(), 1) << text;
    EXPECT_EQ(server->closeReason(), "Paket geçersiz.") << text;
  }
}

TEST(TcpTransport, RefusedPortFailsWithThePartText) {
  const int port = hv::test::freeLoopbackPort();
  EXPECT_THAT([&] { hv::connectTcp("127.0.0.1", port, 2500); },
              testing::ThrowsMessage<std::runtime_error>(StrEq("TCP bağlantısı kurulamadı. WebRTC deneniyor.")));
}

TEST(TcpTransport, CloseIsIdempotentAndReadsReportClosed) {
  Listener listener;
  auto client = hv::connectTcp("127.0.0.1", listener.port(), 2500);
  auto server = listener.accept();
  const unsigned char byte = 'x';
  EXPECT_EQ(client->write(&byte, 1), 1);
  client->close();
  client->close();
  unsigned char buffer[4];
  EXPECT_EQ(client->read(buffer, sizeof buffer), 0);
  EXPECT_EQ(client->write(&byte, 1), MBEDTLS_ERR_NET_SEND_FAILED);
  // The peer sees the byte, then the end of the stream.
  server->waitReady(false, 1000ms);
  EXPECT_EQ(server->read(buffer, sizeof buffer), 1);
  server->waitReady(false, 1000ms);
  EXPECT_EQ(server->read(buffer, sizeof buffer), 0);
}

TEST(TcpTransport, CloseWakesAThreadWaitingForData) {
  Listener listener;
  auto client = hv::connectTcp("127.0.0.1", listener.port(), 2500);
  auto server = listener.accept();
  auto waiting = std::async(std::launch::async, [&] { client->waitReady(false, 60s); });
  std::this_thread::sleep_for(50ms);
  client->close();
  EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);
}

}  // namespace
