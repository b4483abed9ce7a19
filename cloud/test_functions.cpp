#include "test_functions.h"

namespace halvio_cloud {

void registerTestFunctions(FunctionRegistry& registry, AccountFunction& account) {
  account.add("testEcho", [](const AccountCall& call) -> nlohmann::json { return {{"data", call.data}}; });
  account.add("testFail", [](const AccountCall& call) -> nlohmann::json {
    throw FunctionError(call.data.value("message", std::string()));
  });
  registry.add("testEcho", [](const FunctionCall& call) -> nlohmann::json {
    return {{"data", call.data}, {"uid", call.caller ? nlohmann::json(call.caller->uid) : nlohmann::json()}};
  });
  registry.add("testFail", [](const FunctionCall& call) -> nlohmann::json {
    throw FunctionError(call.data.is_object() ? call.data.value("message", std::string()) : std::string());
  });
}

}  // namespace halvio_cloud
