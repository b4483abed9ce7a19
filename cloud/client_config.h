#pragma once
// The client configuration file that points the core library at this back
// end: the same form the core reads (HALVIO_CLOUD_CONFIG or cloud.json).
#include <filesystem>

#include <nlohmann/json.hpp>

#include "deployment.h"

namespace halvio_cloud {

nlohmann::json clientConfig(const Deployment& deployment, int port, const std::filesystem::path& caFile);
// Writes it atomically; throws on failure.
void writeClientConfig(const std::filesystem::path& file, const nlohmann::json& config);

}  // namespace halvio_cloud
