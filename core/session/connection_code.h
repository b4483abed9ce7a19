#pragma once
// The invitation a host hands out and its Base64 text, the connection code.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace hv {

inline constexpr int kDefaultPort = 47831;

struct InvitationParts {
  std::string host;         // the address the caller asked for
  int port = kDefaultPort;  // the port bound, or the default before a first start
  std::string fingerprint;
  std::string pin;
  std::string localHost;
  std::string room;  // empty: no rendezvous room, version 2
};

nlohmann::json makeInvitation(const InvitationParts& parts);
// Compact text with sorted keys, then Base64.
std::string connectionCode(const nlohmann::json& invitation);
// Reads and checks a connection code; the fingerprint comes back upper-cased.
nlohmann::json parseCode(std::string_view code);

}  // namespace hv
