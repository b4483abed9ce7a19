#include "rtc/stun_probe.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "base/thread_entry.h"
#include "base/utilities.h"
#include "platform/platform.h"

namespace hv::rtc {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t kMagicCookie = 0x2112A442;
constexpr std::uint16_t kBindingRequest = 0x0001;
constexpr std::uint16_t kBindingSuccess = 0x0101;
// The first retransmission; each later one waits twice as long, as STUN
// clients do, until the budget ends.
constexpr auto kFirstRetransmission = 200ms;
// How often the wait looks at name lookups that are still running.
constexpr auto kLookupPoll = 10ms;

// A name lookup on a thread of its own: getaddrinfo takes no time limit, and
// a lookup that outlives the budget must not hold the caller.
struct Lookup {
  std::mutex lock;
  bool finished = false;
  std::vector<sockaddr_storage> addresses;

  static std::shared_ptr<Lookup> start(const StunServer& server) {
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, server] { runThreadBody([&] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_DGRAM;
      hints.ai_flags = AI_NUMERICSERV;
      addrinfo* found = nullptr;
      std::vector<sockaddr_storage> addresses;
      if (::getaddrinfo(server.host.c_str(), server.port.c_str(), &hints, &found) == 0) {
        for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
          if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
          sockaddr_storage address{};
          std::memcpy(&address, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof address));
          addresses.push_back(address);
        }
        ::freeaddrinfo(found);
      }
      std::lock_guard guard(lookup->lock);
      lookup->addresses = std::move(addresses);
      lookup->finished = true;
    }); }).detach();
    return lookup;
  }
};

// One binding request to one address of a server.
struct Probe {
  int socket = -1;
  sockaddr_storage address{};
  std::array<unsigned char, 20> request{};
  Clock::time_point nextSend;
  Clock::duration interval = kFirstRetransmission;
  bool failed = false;
  bool answered = false;

  ~Probe() {
    if (socket >= 0) ::close(socket);
  }

  bool open(const sockaddr_storage& to) {
    address = to;
    const socklen_t length = to.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    socket = ::socket(to.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Connected, so that a refusal (ICMP port unreachable) comes back as an
    // error and only this server's datagrams are read.
    if (socket < 0 || ::connect(socket, reinterpret_cast<const sockaddr*>(&to), length) != 0) return false;
    request[0] = kBindingRequest >> 8;
    request[1] = kBindingRequest & 0xFF;
    for (int i = 0; i < 4; ++i) request[std::size_t(4 + i)] = static_cast<unsigned char>(kMagicCookie >> (24 - 8 * i));
    if (!platform::randomBytes(request.data() + 8, 12)) return false;
    nextSend = Clock::now();
    return true;
  }

  void sendIfDue(Clock::time_point now) {
    if (failed || answered || now < nextSend) return;
    if (::send(socket, request.data(), request.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN && errno != EWOULDBLOCK &&
        errno != EINTR)
      failed = true;
    nextSend = now + interval;
    interval *= 2;
  }

  // A binding success with our transaction: the server answers.
  void receive() {
    std::array<unsigned char, 1500> reply{};
    for (;;) {
      const ssize_t n = ::recv(socket, reply.data(), reply.size(), 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) failed = true;
        return;
      }
      if (n >= 20 && reply[0] == (kBindingSuccess >> 8) && reply[1] == (kBindingSuccess & 0xFF) &&
          std::equal(request.begin() + 4, request.end(), reply.begin() + 4))
        answered = true;
    }
  }
};

struct Candidate {
  StunServer server;
  std::shared_ptr<Lookup> lookup;
  bool resolved = false;
  std::vector<std::unique_ptr<Probe>> probes;

  // Not found, or every address refused.
  bool failed() const {
    return resolved && std::all_of(probes.begin(), probes.end(), [](const auto& p) { return p->failed; });
  }
  const Probe* answer() const {
    for (const auto& probe : probes)
      if (probe->answered) return probe.get();
    return nullptr;
  }
};

// An administrator reads in the log why sessions through NAT fail: each
// server passed over, with what it did.
void logPassedOver(const std::vector<Candidate>& candidates, std::size_t before) {
  for (std::size_t i = 0; i < before && i < candidates.size(); ++i) {
    const Candidate& candidate = candidates[i];
    const char* why = !candidate.resolved             ? "ad çözülemedi veya süre doldu"
                      : candidate.probes.empty()      ? "ad çözülemedi"
                      : candidate.failed()            ? "bağlantı reddedildi"
                                                      : "yanıt vermedi";
    writeLog("STUN sunucusu kullanılamadı (" + std::string(why) + "): " + candidate.server.host + ":" +
             candidate.server.port);
  }
}

std::string urlOf(const sockaddr_storage& address, const std::string& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
    return "stun://[" + std::string(text) + "]:" + port;
  }
  ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text, sizeof text);
  return "stun://" + std::string(text) + ":" + port;
}

}  // namespace

std::optional<StunServer> parseStunServer(std::string_view entry) {
  if (entry.starts_with("stun:")) entry.remove_prefix(5);
  while (entry.starts_with("/")) entry.remove_prefix(1);
  StunServer server;
  std::string_view rest;
  if (entry.starts_with("[")) {
    const auto close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    server.host = std::string(entry.substr(1, close - 1));
    rest = entry.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(":")) return std::nullopt;
  } else {
    const auto colon = entry.find(':');
    server.host = std::string(entry.substr(0, colon));
    if (colon != std::string_view::npos) rest = entry.substr(colon);
  }
  if (server.host.empty()) return std::nullopt;
  server.port = "3478";
  if (!rest.empty()) {
    const std::string_view port = rest.substr(1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    const int number = std::stoi(std::string(port));
    if (number < 1 || number > 65535) return std::nullopt;
    server.port = std::to_string(number);
  }
  return server;
}

std::string firstAnsweringStun(const std::vector<std::string>& servers, std::chrono::milliseconds budget) {
  const auto deadline = Clock::now() + budget;
  std::vector<Candidate> candidates;
  for (const auto& entry : servers)
    if (auto server = parseStunServer(entry)) candidates.push_back({*server, Lookup::start(*server), false, {}});

  for (;;) {
    const auto now = Clock::now();
    bool lookupsRunning = false;
    for (auto& candidate : candidates) {
      if (candidate.resolved) continue;
      std::lock_guard guard(candidate.lookup->lock);
      if (!candidate.lookup->finished) {
        lookupsRunning = true;
        continue;
      }
      candidate.resolved = true;
      for (const auto& address : candidate.lookup->addresses) {
        auto probe = std::make_unique<Probe>();
        if (!probe->open(address)) probe->failed = true;
        candidate.probes.push_back(std::move(probe));
      }
    }
    for (auto& candidate : candidates)
      for (auto& probe : candidate.probes) probe->sendIfDue(now);

    // The configured order decides: a later server that answers waits for
    // the earlier ones to answer, fail or run out of time.
    bool undecided = false;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (const Probe* answered = candidates[i].answer()) {
        logPassedOver(candidates, i);
        return urlOf(answered->address, candidates[i].server.port);
      }
      if (!candidates[i].failed()) {
        undecided = true;
        break;
      }
    }
    if (!undecided) {
      logPassedOver(candidates, candidates.size());
      return {};
    }
    if (now >= deadline) {
      for (std::size_t i = 0; i < candidates.size(); ++i)
        if (const Probe* answered = candidates[i].answer()) {
          logPassedOver(candidates, i);
          return urlOf(answered->address, candidates[i].server.port);
        }
      logPassedOver(candidates, candidates.size());
      return {};
    }

    std::vector<pollfd> watched;
    std::vector<Probe*> owners;
    auto wake = deadline;
    for (auto& candidate : candidates)
      for (auto& probe : candidate.probes) {
        if (probe->failed || probe->answered) continue;
        watched.push_back({probe->socket, POLLIN, 0});
        owners.push_back(probe.get());
        wake = std::min(wake, probe->nextSend);
      }
    if (lookupsRunning) wake = std::min(wake, now + kLookupPoll);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
    const int ready = ::poll(watched.data(), watched.size(), int(std::clamp<long long>(wait + 1, 0, 1000)));
    if (ready > 0)
      for (std::size_t i = 0; i < watched.size(); ++i)
        if (watched[i].revents != 0) owners[i]->receive();
  }
}

}  // namespace hv::rtc
