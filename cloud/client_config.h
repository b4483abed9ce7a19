#pragma once
// The client configuration file that points the core library at this back
// end: the same form the core reads (HALVIO_CLOUD_CONFIG or cloud.json).
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "deployment.h"

namespace halvio_cloud {

struct ClientAccess {
  std::string host = "127.0.0.1";       // a name or address ("[...]" for IPv6) clients reach
  int port = 0;
  std::filesystem::path caFile;         // the authority clients trust; empty: the system's store
  std::vector<std::string> stunServers;  // "stun:host:port"
};

nlohmann::json clientConfig(const Deployment& deployment, const ClientAccess& access);
// Writes it atomically, readable by everyone; throws on failure.
void writeClientConfig(const std::filesystem::path& file, const nlohmann::json& config);

// What --write-config writes for a back end bound to these addresses and
// ports (clients use the first port) under these names. The CA is copied
// beside the file as "ca.pem" and named relative to it, both readable by
// everyone (no CA file for an operator's certificate, caFile empty).
void writeDeploymentConfig(const std::filesystem::path& file, const Deployment& deployment,
                           const std::vector<std::string>& names, const std::vector<std::pair<std::string, int>>& bound,
                           const std::filesystem::path& caFile, const std::vector<std::string>& stunServers);

// The host clients elsewhere are told: the first name the operator gave,
// else the first address listened on that names one computer (not 0.0.0.0
// or ::), else 127.0.0.1. IPv6 addresses come in brackets.
std::string clientHost(const std::vector<std::string>& names, const std::vector<std::string>& addresses);

// "HOST[:PORT]" as a "stun:" URL; port 19302 when none is given. Empty when
// host is no name or address.
std::string stunUrl(const std::string& server);

}  // namespace halvio_cloud
