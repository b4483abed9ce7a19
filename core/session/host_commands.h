#pragma once
#include <nlohmann/json.hpp>

namespace hv {

class Host;

// Runs one host command and returns its reply; raises on failure.
nlohmann::json hostCommand(Host& host, const nlohmann::json& request);

}  // namespace hv
