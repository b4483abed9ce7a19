#include "functions.h"

#include "http_json.h"

namespace halvio_cloud {

void FunctionRegistry::add(const std::string& name, FunctionHandler handler) {
  handlers_[name] = std::move(handler);
}

void FunctionRegistry::registerRoutes(Routes& server) {
  server.Post(R"(/functions/([A-Za-z0-9_-]+))",
              [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); });
}

void FunctionRegistry::handle(const httplib::Request& request, httplib::Response& response) {
  counters_.add("functions");
  const auto found = handlers_.find(request.matches[1].str());
  if (found == handlers_.end()) return sendError(response, 404, "NOT_FOUND", "NOT_FOUND");
  const auto body = jsonObjectBody(request);
  if (!body || !body->contains("data")) return sendError(response, 400, "INVALID_ARGUMENT", "INVALID_ARGUMENT");

  const auto authentication = identity_.authenticate(request);
  if (authentication.state == Authentication::State::invalid)
    return sendError(response, 401, "UNAUTHENTICATED", "UNAUTHENTICATED");
  std::optional<Caller> caller;
  if (authentication.state == Authentication::State::valid) caller = authentication.caller;

  try {
    const FunctionCall call{request, caller, (*body)["data"]};
    sendJson(response, 200, {{"result", found->second(call)}});
  } catch (const FunctionError& error) {
    sendJson(response, error.httpStatus(), {{"error", {{"message", error.what()}}}});
  }
}

}  // namespace halvio_cloud
