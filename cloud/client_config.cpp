/*
 * Builds and writes the JSON configuration that tells clients where this back end is. Every
 * service shares one host:port, with functions and the public-address lookup under their own
 * paths. writeDeploymentConfig chooses the host with clientHost, copies the authority's
 * certificate beside the file, and passes the result to writeClientConfig. Every file and folder
 * it creates is readable by all users. stunUrl turns a STUN server given as text into the URL form
 * this file carries.
 */
#include "client_config.h"

#include <arpa/inet.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "certificates.h"
#include "platform/files.h"

namespace halvio_cloud {
namespace {

bool isIpv6(const std::string& text) {
  unsigned char address[16];
  return inet_pton(AF_INET6, text.c_str(), address) == 1;
}

// An IPv6 literal needs brackets before a ":port" can follow it, so "::1" becomes "[::1]". Names
// and IPv4 addresses pass through unchanged.
std::string bracketed(const std::string& host) { return isIpv6(host) ? "[" + host + "]" : host; }

// The client configuration and the authority's certificate are public: the
// programs of every user of the computer read them, while the back end itself
// keeps everything else to its own user.
constexpr auto publicFile = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                            std::filesystem::perms::group_read | std::filesystem::perms::others_read;

// The file is replaced atomically and then given mode 0644. The mode is set on every write,
// including when the file already existed with a different one.
void writePublicFile(const std::filesystem::path& file, const std::string& text) {
  if (auto error = hv::platform::replaceFileAtomically(
          file, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}))
    throw std::runtime_error("cannot write " + file.string() + ": " + error.message());
  std::filesystem::permissions(file, publicFile);
}

// Folders made for the configuration can be entered by everyone; folders
// that were there are left as they are.
void makePublicFolder(const std::filesystem::path& folder) {
  // Recurses to the outermost missing ancestor first, so folders are created from the top down and
  // each new one gets mode 0755. A folder that appears in the meantime makes create_directory
  // return false and keeps its own mode.
  if (folder.empty() || std::filesystem::exists(folder)) return;
  makePublicFolder(folder.parent_path());
  if (std::filesystem::create_directory(folder))
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
}

}  // namespace

nlohmann::json clientConfig(const Deployment& deployment, const ClientAccess& access) {
  const std::string host = access.host + ":" + std::to_string(access.port);
  nlohmann::json config = {{"hosts",
                            {{"identity", host},
                             {"token", host},
                             {"documents", host},
                             {"functions", host + "/functions"},
                             {"publicAddress", host + "/ip"},
                             {"login", host}}},
                           {"project", deployment.project},
                           {"stunServers", access.stunServers},
                           {"webApiKey", deployment.webApiKey}};
  // Without a file of its own the client checks the server against the
  // system's store, as for any public certificate.
  if (!access.caFile.empty()) config["caFile"] = access.caFile.string();
  return config;
}

void writeDeploymentConfig(const std::filesystem::path& file, const Deployment& deployment,
                           const std::vector<std::string>& names, const std::vector<std::pair<std::string, int>>& bound,
                           const std::filesystem::path& caFile, const std::vector<std::string>& stunServers) {
  ClientAccess access;
  // bound must hold at least one endpoint. Clients are told the first endpoint's port, whatever
  // the others use.
  access.port = bound.front().second;
  access.stunServers = stunServers;
  if (!names.empty() || bound.size() != 1 || bound.front().first != "127.0.0.1") {
    std::vector<std::string> addresses;
    for (const auto& [address, port] : bound) addresses.push_back(address);
    access.host = clientHost(names, addresses);
  }
  makePublicFolder(std::filesystem::absolute(file).parent_path());
  // The configuration and the authority travel to the clients together.
  if (!caFile.empty()) {
    const auto copy = std::filesystem::absolute(file).parent_path() / "ca.pem";
    // equivalent covers the case where the configuration sits in the same folder as the CA, which
    // would otherwise be copied onto itself; there only the mode is set.
    if (!std::filesystem::exists(copy) || !std::filesystem::equivalent(copy, caFile)) {
      std::ifstream in(caFile, std::ios::binary);
      const std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      // A file that failed to open leaves the stream failed without reaching end of file, so it is
      // refused here.
      if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + caFile.string());
      writePublicFile(copy, pem);
    } else {
      std::filesystem::permissions(copy, publicFile);
    }
    // Named relative to the configuration file, beside which it was just written.
    access.caFile = "ca.pem";
  }
  writeClientConfig(file, clientConfig(deployment, access));
}

std::string clientHost(const std::vector<std::string>& names, const std::vector<std::string>& addresses) {
  if (!names.empty()) return bracketed(names.front());
  for (const auto& address : addresses)
    if (address != "0.0.0.0" && address != "::") return bracketed(address);
  return "127.0.0.1";
}

// Examples: "host" gives "stun:host:19302", and "[::1]:3478" gives "stun:[::1]:3478". An
// unbracketed IPv6 address is taken whole with the default port. "[::1]x" and "[::1]:" both give
// an empty string.
std::string stunUrl(const std::string& server) {
  std::string host = server;
  std::string port = "19302";
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string::npos) return {};
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return {};
      port = host.substr(close + 2);
    }
    host = host.substr(1, close - 1);
    if (!isIpv6(host)) return {};
  } else if (const auto colon = host.find(':'); colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (!isCertificateName(host)) return {};
  // The length check runs before stoi so that a long run of digits cannot overflow it. Port 0 and
  // values above 65535 are refused.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) < 1 || std::stoi(port) > 65535)
    return {};
  return "stun:" + bracketed(host) + ":" + port;
}

void writeClientConfig(const std::filesystem::path& file, const nlohmann::json& config) {
  if (file.has_parent_path()) makePublicFolder(file.parent_path());
  writePublicFile(file, config.dump(2) + "\n");
}

}  // namespace halvio_cloud
