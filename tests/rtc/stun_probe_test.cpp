// Choosing the STUN server: tiny STUN servers of the test's own on loopback
// (IPv4 and IPv6) that answer, refuse (stopped) or stay silent, and the
// WebRTC engine gathering its server-reflexive candidate through the chosen
// one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "rtc/peer_connection.h"
#include "rtc/stun_probe.h"

using namespace std::chrono_literals;

namespace {

// A UDP port on a loopback address: answering binding requests with a
// mapped address of the test's choosing, bound but silent, or stopped (the
// port was bound once and is closed again, so the kernel refuses it).
class TinyStun {
 public:
  enum class Mode { answers, silent, wrongTransaction, stopped };

  TinyStun(int family, Mode mode, const char* mapped = "198.51.100.7") : family_(family), mode_(mode) {
    socket_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&address);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      length = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&address);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *a;
    }
    EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    mappedFamily_ = std::strchr(mapped, ':') ? AF_INET6 : AF_INET;
    ::inet_pton(mappedFamily_, mapped, mapped_.data());
    if (mode == Mode::stopped) {
      ::close(socket_);
      socket_ = -1;
    } else {
      thread_ = std::thread([this] { serve(); });
    }
  }
  ~TinyStun() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (socket_ >= 0) ::close(socket_);
  }

  std::string url() const {
    return family_ == AF_INET6 ? "stun:[::1]:" + std::to_string(port_) : "stun:127.0.0.1:" + std::to_string(port_);
  }
  std::string engineUrl() const {
    return family_ == AF_INET6 ? "stun://[::1]:" + std::to_string(port_) : "stun://127.0.0.1:" + std::to_string(port_);
  }
  int requests() const { return requests_.load(); }
  // An answering or silent server falls silent or answers from now on.
  void setMode(Mode mode) { mode_ = mode; }

 private:
  void serve() {
    while (!stopping_) {
      pollfd ready{socket_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      std::array<unsigned char, 1500> in{};
      sockaddr_storage from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n = ::recvfrom(socket_, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n < 20 || in[0] != 0x00 || in[1] != 0x01) continue;
      ++requests_;
      if (mode_ == Mode::silent) continue;
      if (mode_ == Mode::wrongTransaction) in[19] ^= 0xFF;
      // Binding success with one XOR-MAPPED-ADDRESS.
      const bool v6 = mappedFamily_ == AF_INET6;
      const std::size_t valueLength = v6 ? 20 : 8;
      std::vector<unsigned char> out(20 + 4 + valueLength);
      out[0] = 0x01;
      out[1] = 0x01;
      out[3] = static_cast<unsigned char>(4 + valueLength);
      std::memcpy(&out[4], &in[4], 16);  // cookie and transaction
      out[20] = 0x00;
      out[21] = 0x20;
      out[23] = static_cast<unsigned char>(valueLength);
      out[25] = v6 ? 0x02 : 0x01;
      const std::uint16_t mappedPort = 40000;
      out[26] = static_cast<unsigned char>((mappedPort >> 8) ^ 0x21);
      out[27] = static_cast<unsigned char>((mappedPort & 0xFF) ^ 0x12);
      // IPv4 is masked with the magic cookie itself (a classic request
      // carries none), IPv6 with the cookie and the transaction.
      static constexpr unsigned char kCookie[4] = {0x21, 0x12, 0xA4, 0x42};
      for (std::size_t i = 0; i < (v6 ? 16u : 4u); ++i) out[28 + i] = mapped_[i] ^ (v6 ? out[4 + i] : kCookie[i]);
      ::sendto(socket_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
  }

  int family_;
  std::atomic<Mode> mode_;
  int socket_ = -1;
  int port_ = 0;
  int mappedFamily_ = AF_INET;
  std::array<unsigned char, 16> mapped_{};
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST(StunServerEntry, HostAndPortIncludingBracketedIpv6) {
  struct Case {
    const char* entry;
    const char* host;  // null: refused
    const char* port;
  };
  const Case cases[] = {
      {"stun:stun.example.org:19302", "stun.example.org", "19302"},
      {"stun:[2001:db8::1]:3478", "2001:db8::1", "3478"},
      {"stun:[::1]", "::1", "3478"},
      {"stun://127.0.0.2", "127.0.0.2", "3478"},
      {"198.18.0.1:19302", "198.18.0.1", "19302"},
      {"stun:", nullptr, nullptr},
      {"stun:host:x", nullptr, nullptr},
      {"stun:host:", nullptr, nullptr},
      {"stun:host:70000", nullptr, nullptr},
      {"stun:[::1", nullptr, nullptr},
      {"stun:[::1]x", nullptr, nullptr},
      {"stun:2001:db8::1", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const auto server = hv::rtc::parseStunServer(c.entry);
    ASSERT_EQ(server.has_value(), c.host != nullptr);
    if (!server) continue;
    EXPECT_EQ(server->host, c.host);
    EXPECT_EQ(server->port, c.port);
  }
}

TEST(FirstAnsweringStun, TheFirstServerThatAnswersInTheConfiguredOrder) {
  using Mode = TinyStun::Mode;
  TinyStun stopped(AF_INET, Mode::stopped), silent(AF_INET, Mode::silent), first(AF_INET, Mode::answers),
      second(AF_INET, Mode::answers), wrong(AF_INET, Mode::wrongTransaction), six(AF_INET6, Mode::answers);
  struct Case {
    const char* name;
    std::vector<std::string> servers;
    std::string chosen;
  };
  const Case cases[] = {
      {"a stopped first server is passed over", {stopped.url(), first.url()}, first.engineUrl()},
      {"a silent first server is passed over", {silent.url(), first.url()}, first.engineUrl()},
      {"an answer to another request is no answer", {wrong.url(), first.url()}, first.engineUrl()},
      {"a name that is not found is passed over", {"stun:no-such-host.invalid:3478", first.url()}, first.engineUrl()},
      {"two that answer: the first", {first.url(), second.url()}, first.engineUrl()},
      {"an IPv6 server", {"stun:[2001:db8:", six.url()}, six.engineUrl()},
      {"none answers", {stopped.url(), silent.url(), "stun:"}, ""},
      {"none configured", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hv::rtc::firstAnsweringStun(c.servers, 1500ms), c.chosen);
  }
  EXPECT_GT(silent.requests(), 1) << "an unanswered request is sent again";
}

// A silent first server costs only the connection that finds it silent:
// later ones take the next server without waiting for it, until it answers
// again and is preferred again. A server known as silent that is the only
// one left is still waited for, and used at once when it is back.
TEST(FirstAnsweringStun, ASilentFirstServerIsWaitedForOnlyUntilItIsKnownSilent) {
  using Mode = TinyStun::Mode;
  TinyStun first(AF_INET, Mode::silent), second(AF_INET, Mode::answers), alone(AF_INET, Mode::silent);
  const std::vector<std::string> servers = {first.url(), second.url()};
  // A budget no test would wait out: a choice that comes at all was made
  // without waiting for a silent server. Should one be waited for, the
  // servers start answering so that the test ends.
  const auto chooseWithoutWaiting = [&](const std::vector<std::string>& list) {
    auto chosen = std::async(std::launch::async, [list] { return hv::rtc::firstAnsweringStun(list, 1h); });
    const bool waited = chosen.wait_for(60s) != std::future_status::ready;
    if (waited) first.setMode(Mode::answers);
    EXPECT_FALSE(waited) << "a silent server known as such was waited for";
    return chosen.get();
  };

  // The first connection gives the first server its whole budget.
  EXPECT_EQ(hv::rtc::firstAnsweringStun(servers, 1500ms), second.engineUrl());
  EXPECT_EQ(hv::rtc::firstAnsweringStun({alone.url()}, 1500ms), "");
  const int asked = first.requests();
  // Later ones do not wait for it, though it is still asked.
  EXPECT_EQ(chooseWithoutWaiting(servers), second.engineUrl());
  EXPECT_EQ(chooseWithoutWaiting(servers), second.engineUrl());
  EXPECT_GT(first.requests(), asked);
  alone.setMode(Mode::answers);
  EXPECT_EQ(chooseWithoutWaiting({alone.url()}), alone.engineUrl());

  // It answers again: a connection that asks it hears so, and the next one
  // takes it again.
  first.setMode(Mode::answers);
  std::string chosen;
  for (int i = 0; i < 600 && chosen != first.engineUrl(); ++i) {
    chosen = chooseWithoutWaiting(servers);
    if (chosen != first.engineUrl()) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(chosen, first.engineUrl());

  // It falls silent again: the first connection after that waits once more.
  first.setMode(Mode::silent);
  EXPECT_EQ(hv::rtc::firstAnsweringStun(servers, 1500ms), second.engineUrl());
  EXPECT_EQ(chooseWithoutWaiting(servers), second.engineUrl());
}

// Gathers an offer's candidates with the servers given; the local description.
std::string gatheredOffer(const std::vector<std::string>& servers, const char* localAddress) {
  hv::rtc::Configuration configuration;
  configuration.iceServers = servers;
  configuration.localAddresses = {localAddress};
  hv::rtc::PeerConnection peer(configuration);
  std::mutex lock;
  std::condition_variable changed;
  bool complete = false;
  peer.onGatheringStateChange([&](hv::rtc::GatheringState state) {
    std::lock_guard guard(lock);
    if (state == hv::rtc::GatheringState::Complete) complete = true;
    changed.notify_all();
  });
  auto channel = peer.createDataChannel("halvio");
  peer.setLocalDescription(hv::rtc::DescriptionType::Offer);
  {
    std::unique_lock guard(lock);
    changed.wait_for(guard, 30s, [&] { return complete; });
  }
  const auto description = peer.localDescription().value_or("");
  peer.close();
  return description;
}

TEST(FirstAnsweringStun, TheEngineGathersItsReflexiveCandidateThroughTheServerThatAnswers) {
  using Mode = TinyStun::Mode;
  TinyStun stopped(AF_INET, Mode::stopped), answering(AF_INET, Mode::answers, "198.51.100.7");
  const auto offer = gatheredOffer({stopped.url(), answering.url()}, "127.0.0.1");
  EXPECT_NE(offer.find("198.51.100.7 40000 typ srflx"), std::string::npos) << offer;
}

TEST(FirstAnsweringStun, AnIpv6ServerServesTheEngineToo) {
  using Mode = TinyStun::Mode;
  TinyStun answering(AF_INET6, Mode::answers, "2001:db8::7");
  const auto offer = gatheredOffer({answering.url()}, "::1");
  EXPECT_NE(offer.find("2001:db8::7 40000 typ srflx"), std::string::npos) << offer;
}

}  // namespace
