/*
 * Reads STUN servers from a JSON configuration and turns each one into a URL with a numeric
 * address, so that no host names have to be resolved later. iceServersFrom checks each
 * "stunServers" entry, splits it into host and port, and then resolves the host through lookUp.
 * All the entries share one deadline. lookUp runs each name lookup on a detached thread and gives
 * up waiting once the deadline passes. meetingIceServers only picks and reads the configuration
 * file.
 */
#include "meetings/meeting_ice_servers.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "common.h"

namespace nativeui {
namespace {

// An address for host ("[…]" around an IPv6 one, as a STUN URL writes it), or
// "" once the deadline passes. The lookup runs on a thread of its own:
// getaddrinfo cannot be given a time limit.
std::string lookUp(std::string const& host, std::chrono::steady_clock::time_point deadline) {
  // The state the lookup thread and the waiting caller share; address and finished are only
  // touched under lock.
  struct Lookup {
    std::mutex lock;
    std::condition_variable done;
    std::string address;
    bool finished = false;
  };
  // The state is shared, not kept on the stack, because the detached thread can outlive this call
  // once the deadline passes; it keeps the state alive until it finishes.
  auto lookup = std::make_shared<Lookup>();
  // host is captured by value for the same reason: the caller's string may be gone before the
  // lookup ends.
  std::thread([lookup, host] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Asking only for datagram sockets gives one result per address, not one per socket type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    std::string address;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
      // IPv4 first, as before: IPv6 serves the names that have nothing else.
      char text[INET6_ADDRSTRLEN] = {};
      // The first IPv4 result wins; the IPv6 loop runs only while address is still empty.
      for (addrinfo const* a = found; a && address.empty(); a = a->ai_next)
        if (a->ai_family == AF_INET &&
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text))
          address = text;
      for (addrinfo const* a = found; a && address.empty(); a = a->ai_next)
        if (a->ai_family == AF_INET6 &&
            ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text))
          address = "[" + std::string(text) + "]";
      ::freeaddrinfo(found);
    }
    // Writing under the lock with the finished flag lets a waiter that timed out just before see
    // either nothing or the whole result.
    std::lock_guard guard(lookup->lock);
    lookup->address = address;
    lookup->finished = true;
    lookup->done.notify_all();
  }).detach();
  std::unique_lock guard(lookup->lock);
  // The predicate covers spurious wakeups and a lookup that finished before the wait began; on
  // timeout finished stays false.
  lookup->done.wait_until(guard, deadline, [&] { return lookup->finished; });
  // Empty on timeout or failure, since the thread has not stored anything the caller can see.
  return lookup->address;
}

}  // namespace

// Gives the servers in configuration order. A missing, non-array or non-object part gives an empty
// list.
std::vector<std::string> iceServersFrom(nlohmann::json const& configuration, std::chrono::milliseconds budget) {
  std::vector<std::string> servers;
  if (!configuration.is_object()) return servers;
  auto list = configuration.find("stunServers");
  if (list == configuration.end() || !list->is_array()) return servers;
  auto const deadline = std::chrono::steady_clock::now() + budget;
  for (auto const& entry : *list) {
    if (!entry.is_string()) continue;
    std::string rest = entry.get<std::string>();
    // rfind from position 0 is a prefix test: "stun:[::1]:3479" leaves "[::1]:3479", and any
    // leading slashes are dropped next.
    if (rest.rfind("stun:", 0) == 0) rest = rest.substr(5);
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    // An IPv6 address stands in brackets: its own colons are not the port's.
    auto const close = rest.starts_with("[") ? rest.find(']') : std::string::npos;
    if (rest.starts_with("[") && close == std::string::npos) continue;
    // With brackets, the port's colon is looked for after ']': close 4 gives colon 5, host "::1"
    // and port "3479". Without brackets, the last colon counts.
    auto const colon = close == std::string::npos ? rest.rfind(':') : rest.find(':', close);
    std::string const host = close != std::string::npos ? rest.substr(1, close - 1)
                                                        : (colon == std::string::npos ? rest : rest.substr(0, colon));
    // After ']' only the end or a colon may follow, so "[::1]x" is skipped.
    if (close != std::string::npos && close + 1 != rest.size() && colon != close + 1) continue;
    // With no port given, "3478" is used: "stun:example.org" becomes host "example.org", port
    // "3478".
    std::string const port = colon == std::string::npos ? "3478" : rest.substr(colon + 1);
    if (host.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string::npos) continue;
    // Once the budget is spent, the remaining entries are dropped rather than looked up.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::string const address = lookUp(host, deadline);
    if (!address.empty()) servers.push_back("stun:" + address + ":" + port);
  }
  return servers;
}

std::vector<std::string> meetingIceServers(std::chrono::milliseconds budget) {
  std::filesystem::path file = exeFolder() / "cloud.json";
  // A set, non-empty HALVIO_CLOUD_CONFIG replaces the default path beside the program.
  if (char const* configured = std::getenv("HALVIO_CLOUD_CONFIG"); configured && *configured) file = configured;
  std::ifstream in(file);
  if (!in) return {};
  // Parsing without exceptions yields a discarded value for bad JSON; it is not an object, so the
  // result is empty.
  return iceServersFrom(nlohmann::json::parse(in, nullptr, false), budget);
}

}  // namespace nativeui
