/*
 * Serves callable functions over HTTP. registerRoutes maps POST /functions/<name> to handle(),
 * which looks the name up among handlers that add() stored earlier. handle() then reads the JSON
 * body and authenticates the bearer, and only after that runs the handler. A FunctionError thrown
 * by the handler becomes the error reply. requestText and requestUtf16 help handlers read their
 * data and refuse bad input with the same message.
 */
#include "functions.h"

#include <algorithm>

#include "http_json.h"
#include "platform/platform.h"

namespace halvio_cloud {

// Non-object data is refused even when the field is not needed, so every handler that calls this
// rejects scalars and arrays alike.
std::string requestText(const nlohmann::json& data, const char* name) {
  if (!data.is_object()) throw FunctionError(requestInvalid);
  const auto found = data.find(name);
  if (found == data.end() || found->is_null()) return {};
  if (!found->is_string()) throw FunctionError(requestInvalid);
  return found->get<std::string>();
}

// Conversion failure, such as invalid UTF-8 bytes, becomes a FunctionError, so a handler never
// sees a partly converted string.
std::u16string requestUtf16(std::string_view text) {
  std::u16string wide;
  if (!hv::platform::utf8ToUtf16(text, wide)) throw FunctionError(requestInvalid);
  return wide;
}

void FunctionRegistry::add(const std::string& name, FunctionHandler handler) {
  handlers_[name] = std::move(handler);
}

void FunctionRegistry::registerRoutes(Routes& server) {
  server.Post("/functions/*",
              [this](const httplib::Request& request, httplib::Response& response, const Routes::Parts& parts) {
                // Names are letters, digits, "_" and "-"; anything else is no function at all.
                const bool named = std::all_of(parts[0].begin(), parts[0].end(), [](char c) {
                  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                         c == '-';
                });
                if (!named) return sendError(response, 404, "NOT_FOUND", "NOT_FOUND");
                handle(request, response, std::string(parts[0]));
              });
}

// The order sets the answer: an unknown name gives 404, a body without "data" gives 400 and a bad
// bearer gives 401. Only then does the handler run. An empty body parses to {}, which has no
// "data", so it gets 400.
void FunctionRegistry::handle(const httplib::Request& request, httplib::Response& response, const std::string& name) {
  counters_.add("functions");
  const auto found = handlers_.find(name);
  if (found == handlers_.end()) return sendError(response, 404, "NOT_FOUND", "NOT_FOUND");
  const auto body = jsonObjectBody(request);
  if (!body || !body->contains("data")) return sendError(response, 400, "INVALID_ARGUMENT", "INVALID_ARGUMENT");

  // A request with no Authorization header reaches the handler with no caller. A header that is
  // present but fails verification is refused here.
  const auto authentication = identity_.authenticate(request);
  if (authentication.state == Authentication::State::invalid)
    return sendError(response, 401, "UNAUTHENTICATED", "UNAUTHENTICATED");
  std::optional<Caller> caller;
  if (authentication.state == Authentication::State::valid) caller = authentication.caller;

  try {
    const FunctionCall call{request, caller, (*body)["data"]};
    // Moved, not copied in: a result can be a large tree (a contact directory).
    nlohmann::json reply = nlohmann::json::object();
    reply["result"] = found->second(call);
    sendJson(response, 200, reply);
  } catch (const FunctionError& error) {
    // Only FunctionError is caught here; any other exception leaves this handler.
    sendJson(response, error.httpStatus(), {{"error", {{"message", error.what()}}}});
  }
}

}  // namespace halvio_cloud
