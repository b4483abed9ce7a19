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
#include <map>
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
  // Stayed silent through a whole budget not long ago: not waited for when
  // a later server answers.
  bool excused = false;
  // Still asked and listened to (a round that carries on in the background
  // drops the servers it no longer needs).
  bool active = true;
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
  bool decided() const { return answer() != nullptr || failed(); }
};

// What each server did the last time it was asked for a whole budget, kept
// for a while. The configured order is a preference, and a connection waits
// for an earlier server before it takes a later one; a server that stayed
// silent is therefore not waited for again while its record holds and a
// later one answers, so that it costs only the first connection after it
// fell silent. It is still asked each time, and an answer, even one that
// comes after the caller has moved on, makes it the preferred server again
// for the next connection.
class Memory {
 public:
  // Never destroyed: a round that carries on in the background may still
  // write to it while the process exits.
  static Memory& instance() {
    static Memory* const memory = new Memory;
    return *memory;
  }

  bool silent(const StunServer& server) {
    std::lock_guard guard(lock);
    const auto found = records.find(key(server));
    return found != records.end() && found->second.silent && Clock::now() - found->second.when < kRemembered;
  }
  // A candidate that answered or was refused is no longer silent; one that
  // was given the whole budget and said nothing is.
  void remember(const Candidate& candidate, bool budgetOver) {
    std::lock_guard guard(lock);
    const auto server = key(candidate.server);
    if (candidate.decided()) {
      records.erase(server);
    } else if (budgetOver) {
      records[server] = {true, Clock::now()};
    }
    // Anything else was not asked long enough to tell.
  }

 private:
  // Long enough that a host answering viewer after viewer, or a viewer
  // going back to its computers, keeps it; short enough that a computer
  // that has moved to another network soon tries its preferred server again
  // even with no connection in between to notice the change.
  static constexpr auto kRemembered = std::chrono::minutes(10);
  struct Record {
    bool silent = false;
    Clock::time_point when;
  };
  static std::pair<std::string, std::string> key(const StunServer& server) { return {server.host, server.port}; }
  std::mutex lock;
  std::map<std::pair<std::string, std::string>, Record> records;
};

// The servers asked for one connection, all at once.
struct Round {
  std::vector<Candidate> candidates;
  Clock::time_point deadline;

  // Takes the addresses of finished name lookups and sends the requests
  // that are due.
  void step(Clock::time_point now) {
    for (auto& candidate : candidates) {
      if (candidate.resolved || !candidate.active) continue;
      std::lock_guard guard(candidate.lookup->lock);
      if (!candidate.lookup->finished) continue;
      candidate.resolved = true;
      for (const auto& address : candidate.lookup->addresses) {
        auto probe = std::make_unique<Probe>();
        if (!probe->open(address)) probe->failed = true;
        candidate.probes.push_back(std::move(probe));
      }
    }
    for (auto& candidate : candidates)
      if (candidate.active)
        for (auto& probe : candidate.probes) probe->sendIfDue(now);
  }

  // Waits until an answer may have come, a request is due, a lookup may
  // have finished or the budget ends, and reads what came.
  void wait(Clock::time_point now) {
    std::vector<pollfd> watched;
    std::vector<Probe*> owners;
    auto wake = deadline;
    for (auto& candidate : candidates) {
      if (!candidate.active) continue;
      for (auto& probe : candidate.probes) {
        if (probe->failed || probe->answered) continue;
        watched.push_back({probe->socket, POLLIN, 0});
        owners.push_back(probe.get());
        wake = std::min(wake, probe->nextSend);
      }
    }
    if (lookupsRunning()) wake = std::min(wake, now + kLookupPoll);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
    const int ready = ::poll(watched.data(), watched.size(), int(std::clamp<long long>(wait + 1, 0, 1000)));
    if (ready > 0)
      for (std::size_t i = 0; i < watched.size(); ++i)
        if (watched[i].revents != 0) owners[i]->receive();
  }

  bool lookupsRunning() const {
    for (const auto& candidate : candidates)
      if (candidate.active && !candidate.resolved) return true;
    return false;
  }
};

// The servers that were not waited for and have not answered yet are asked
// until the budget ends, on a thread of their own, so that the next
// connection knows whether they are back.
void finishInBackground(std::shared_ptr<Round> round) {
  bool pending = false;
  for (auto& candidate : round->candidates) {
    candidate.active = candidate.excused && !candidate.decided();
    pending = pending || candidate.active;
  }
  if (!pending) return;
  try {
    std::thread([round] { runThreadBody([&] {
      for (;;) {
        bool open = false;
        for (const auto& candidate : round->candidates) open = open || (candidate.active && !candidate.decided());
        const auto now = Clock::now();
        if (!open || now >= round->deadline) break;
        round->step(now);
        round->wait(now);
      }
      for (const auto& candidate : round->candidates)
        if (candidate.active) Memory::instance().remember(candidate, true);
    }); }).detach();
  } catch (const std::exception&) {
    // Without a thread the old records stand until they expire.
  }
}

// An administrator reads in the log why sessions through NAT fail: each
// server passed over, with what it did.
void logPassedOver(const std::vector<Candidate>& candidates, std::size_t before) {
  for (std::size_t i = 0; i < before && i < candidates.size(); ++i) {
    const Candidate& candidate = candidates[i];
    const char* why = candidate.failed()              ? (candidate.probes.empty() ? "ad çözülemedi" : "bağlantı reddedildi")
                      : candidate.excused             ? "kısa süre önce yanıt vermedi"
                      : !candidate.resolved           ? "ad çözülemedi veya süre doldu"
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
  auto round = std::make_shared<Round>();
  round->deadline = Clock::now() + budget;
  for (const auto& entry : servers)
    if (auto server = parseStunServer(entry)) {
      Candidate candidate;
      candidate.server = *server;
      candidate.lookup = Lookup::start(*server);
      candidate.excused = Memory::instance().silent(*server);
      round->candidates.push_back(std::move(candidate));
    }
  auto& candidates = round->candidates;

  // The chosen server's index, or candidates.size() for none; every server
  // the round heard enough from is remembered.
  const auto finish = [&](std::size_t chosen, bool budgetOver) {
    logPassedOver(candidates, chosen);
    const std::string url =
        chosen < candidates.size() ? urlOf(candidates[chosen].answer()->address, candidates[chosen].server.port)
                                   : std::string();
    for (const auto& candidate : candidates) Memory::instance().remember(candidate, budgetOver);
    if (!budgetOver) finishInBackground(round);
    return url;
  };

  for (;;) {
    const auto now = Clock::now();
    round->step(now);

    // The configured order decides: a later server that answers waits for
    // the earlier ones to answer, fail or run out of time, now or, for one
    // that stayed silent not long ago, before. With no later one answering,
    // those are waited for as well: they are the only chance of an address.
    bool undecided = false;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (candidates[i].answer()) return finish(i, false);
      if (candidates[i].failed()) continue;
      undecided = true;
      if (!candidates[i].excused) break;
    }
    if (!undecided) return finish(candidates.size(), false);
    if (now >= round->deadline) {
      for (std::size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i].answer()) return finish(i, true);
      return finish(candidates.size(), true);
    }
    round->wait(now);
  }
}

}  // namespace hv::rtc
