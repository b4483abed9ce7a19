/*
 * Reads the cloud settings from a JSON file, checks each field, and caches the outcome for the
 * process. loadCloudConfig opens and parses the file, then parseCloudConfig checks each host and
 * text against a character set and resolves a relative CA path against the file's folder.
 * cloudConfig loads from cloudConfigPath once and keeps either the configuration or the failure's
 * message, and cloudConfigured turns that into a yes or no.
 */
#include "cloud/cloud_config.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <variant>

#include "platform/platform.h"

namespace hv {
namespace {

// Every check that fails throws with this common prefix, followed by the field name or the
// parser's message.
std::runtime_error invalid(const std::string& detail) {
  return std::runtime_error("Bulut yapılandırması geçersiz: " + detail);
}

// True only for non-empty text made of ASCII letters, digits or characters of extra: with extra
// "-_", "api-1" passes, but "" and "a b" do not.
bool allCharsIn(std::string_view text, std::string_view extra) {
  for (const char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && extra.find(c) == std::string_view::npos) return false;
  }
  return !text.empty();
}

// These texts become parts of URLs: anything that could start a query, a
// fragment or user information, or split the request line, is refused.
std::string hostField(const nlohmann::json& hosts, const char* name) {
  const auto it = hosts.find(name);
  if (it == hosts.end() || !it->is_string()) throw invalid(std::string("hosts.") + name);
  const auto text = it->get<std::string>();
  // A slash may appear only inside the host: "example.com/functions" passes, while "/functions"
  // and "example.com/" are refused. Joining a host with an operation path that starts with '/'
  // then gives exactly one slash between them.
  if (!allCharsIn(text, ".-_:[]/") || text.front() == '/' || text.back() == '/')
    throw invalid(std::string("hosts.") + name);
  return text;
}

std::string textField(const nlohmann::json& document, const char* name, std::string_view extra) {
  const auto it = document.find(name);
  // Empty values are refused too, because allCharsIn fails on empty text.
  if (it == document.end() || !it->is_string() || !allCharsIn(it->get<std::string>(), extra))
    throw invalid(name);
  return it->get<std::string>();
}

}  // namespace

CloudConfig parseCloudConfig(const nlohmann::json& document, const std::filesystem::path& folder) {
  if (!document.is_object()) throw invalid("JSON nesnesi değil");
  const auto hosts = document.find("hosts");
  if (hosts == document.end() || !hosts->is_object()) throw invalid("hosts");
  CloudConfig config;
  config.identityHost = hostField(*hosts, "identity");
  config.tokenHost = hostField(*hosts, "token");
  config.documentHost = hostField(*hosts, "documents");
  config.functionsHost = hostField(*hosts, "functions");
  config.publicAddressHost = hostField(*hosts, "publicAddress");
  config.loginHost = hostField(*hosts, "login");
  config.project = textField(document, "project", "-_");
  config.webApiKey = textField(document, "webApiKey", "-_");
  // caFile and stunServers may be absent, but if present with the wrong type they are an error.
  if (const auto ca = document.find("caFile"); ca != document.end()) {
    if (!ca->is_string()) throw invalid("caFile");
    const std::filesystem::path path = ca->get<std::string>();
    // An empty string leaves caFile empty. With folder "/etc/app", "ca.pem" becomes
    // "/etc/app/ca.pem".
    if (!path.empty()) config.caFile = path.is_absolute() ? path : folder / path;
  }
  if (const auto stun = document.find("stunServers"); stun != document.end()) {
    if (!stun->is_array()) throw invalid("stunServers");
    for (const auto& server : *stun) {
      if (!server.is_string()) throw invalid("stunServers");
      config.stunServers.push_back(server.get<std::string>());
    }
  }
  return config;
}

CloudConfig loadCloudConfig(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Bulut yapılandırması bulunamadı: " + file.string());
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& error) {
    // Parse errors are rethrown as runtime_error with the common prefix, so callers catch a single
    // type.
    throw invalid(error.what());
  }
  // absolute() runs first, so a bare file name like "cloud.json" still yields a folder to resolve
  // caFile against.
  return parseCloudConfig(document, std::filesystem::absolute(file).parent_path());
}

std::filesystem::path cloudConfigPath() {
  static const std::filesystem::path path = [] {
    // The environment is read only once per process, and an empty value counts as unset.
    const char* named = std::getenv("HALVIO_CLOUD_CONFIG");
    if (named != nullptr && *named != '\0') return std::filesystem::path(named);
    return platform::libraryFolder() / "cloud.json";
  }();
  return path;
}

const CloudConfig& cloudConfig() {
  // Loaded once; a failure is kept too, so every caller sees the same answer
  // and the file is not read again halfway through a run.
  static const std::variant<CloudConfig, std::string> loaded = []() -> std::variant<CloudConfig, std::string> {
    try {
      return loadCloudConfig(cloudConfigPath());
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
  }();
  // Each call throws a fresh runtime_error carrying the message stored at the first load.
  if (const auto* message = std::get_if<std::string>(&loaded)) throw std::runtime_error(*message);
  return std::get<CloudConfig>(loaded);
}

bool cloudConfigured() noexcept {
  try {
    cloudConfig();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace hv
