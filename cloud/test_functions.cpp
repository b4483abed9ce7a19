#include "test_functions.h"

namespace halvio_cloud {

void registerTestFunctions(FunctionRegistry& registry) {
  registry.add("testEcho", [](const FunctionCall& call) -> nlohmann::json {
    return {{"data", call.data}, {"uid", call.caller ? nlohmann::json(call.caller->uid) : nlohmann::json()}};
  });
  registry.add("testFail", [](const FunctionCall& call) -> nlohmann::json {
    throw FunctionError(call.data.is_object() ? call.data.value("message", std::string()) : std::string());
  });
}

}  // namespace halvio_cloud
