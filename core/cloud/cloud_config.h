#pragma once
// Where the cloud services are and how to reach them: read once per process
// from a JSON file, so no deployment's key is compiled into the library.
//
// The file is named by the environment variable HALVIO_CLOUD_CONFIG, else it
// is "cloud.json" beside the core library. Its form (`halvio-cloud
// --write-config` writes one):
//   {"caFile": "ca.pem",                 // extra trusted CA, relative to the file; may be empty
//    "hosts": {"identity": "...", "token": "...", "documents": "...",
//              "functions": "...", "publicAddress": "...", "login": "..."},
//    "project": "halvio-local", "stunServers": [], "webApiKey": "..."}
// A host is "name[:port]" optionally followed by a path prefix ("/functions").
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hv {

struct CloudConfig {
  std::string identityHost;       // accounts: sign-up, custom-token sign-in, deletion
  std::string tokenHost;          // token refresh
  std::string documentHost;       // document database
  std::string functionsHost;      // callable functions
  std::string publicAddressHost;  // public address lookup
  std::string loginHost;          // web login page
  std::string project;            // cloud project identifier
  std::string webApiKey;          // sent as "key" to the identity and token services
  std::filesystem::path caFile;   // absolute, or empty for the system's CAs only
  std::vector<std::string> stunServers;
};

// The process's configuration; fails with the same error every time when the
// file is missing or invalid.
const CloudConfig& cloudConfig();
// Whether cloudConfig() has a configuration to give.
bool cloudConfigured() noexcept;

// The file cloudConfig() reads.
std::filesystem::path cloudConfigPath();

// Reads and checks one configuration file (relative CA paths are taken from
// the file's folder).
CloudConfig loadCloudConfig(const std::filesystem::path& file);
CloudConfig parseCloudConfig(const nlohmann::json& document, const std::filesystem::path& folder);

}  // namespace hv
