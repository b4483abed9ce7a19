#include "client_config.h"

#include <stdexcept>

#include "platform/files.h"

namespace halvio_cloud {

nlohmann::json clientConfig(const Deployment& deployment, int port, const std::filesystem::path& caFile) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  return {{"caFile", std::filesystem::absolute(caFile).string()},
          {"hosts",
           {{"identity", host},
            {"token", host},
            {"documents", host},
            {"functions", host + "/functions"},
            {"publicAddress", host + "/ip"},
            {"login", host}}},
          {"project", deployment.project},
          {"stunServers", nlohmann::json::array()},
          {"webApiKey", deployment.webApiKey}};
}

void writeClientConfig(const std::filesystem::path& file, const nlohmann::json& config) {
  const std::string text = config.dump(2) + "\n";
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  if (auto error = hv::platform::replaceFileAtomically(
          file, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}))
    throw std::runtime_error("cannot write " + file.string() + ": " + error.message());
}

}  // namespace halvio_cloud
