#pragma once
// Which configured STUN server the WebRTC engine is given. It takes only one,
// and gathers no server-reflexive candidate when that one does not answer, so
// the servers are asked first, as the engine would ask them.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::rtc {

struct StunServer {
  std::string host;  // a name, or an address (IPv6 without its brackets)
  std::string port;  // decimal, 1 to 65535
};

// "stun:host[:port]" (also "stun://…"; an IPv6 address in brackets, as
// "stun:[2001:db8::1]:3478"); the port defaults to 3478. Nothing for an
// entry without a host or with a bad port.
std::optional<StunServer> parseStunServer(std::string_view entry);

// "stun://address:port" ("[address]" for IPv6) of the first configured
// server, in the configured order, that answers a binding request within the
// budget: one that is not found or refuses is passed over at once, one that
// stays silent when the budget ends. Empty when none answers.
// The process remembers for a while which servers stayed silent through a
// whole budget: those are still asked, but a later server that answers is
// taken without waiting for them, until one answers again (noticed also
// after the call has returned, within its budget).
std::string firstAnsweringStun(const std::vector<std::string>& servers, std::chrono::milliseconds budget);

}  // namespace hv::rtc
