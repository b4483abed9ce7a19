/*
 * Shared request and reply helpers for the back end. Replies are written as JSON, and errors use
 * the {"error": {code, message, status}} shape. Request bodies are parsed as objects only after a
 * nesting check. Query parameters and the bearer token are read from the request target and
 * headers.
 */
#include "http_json.h"

#include "base/json_codec.h"

namespace halvio_cloud {

void sendJson(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  // nlohmann's default dump throws on strings that are not valid UTF-8, so any text placed in a
  // reply must already be UTF-8.
  response.set_content(body.dump(), "application/json; charset=utf-8");
}

nlohmann::json errorBody(int status, std::string_view message, std::string_view statusText) {
  return {{"error", {{"code", status}, {"message", std::string(message)}, {"status", std::string(statusText)}}}};
}

void sendError(httplib::Response& response, int status, std::string_view message, std::string_view statusText) {
  sendJson(response, status, errorBody(status, message, statusText));
}

std::optional<nlohmann::json> jsonObjectBody(const httplib::Request& request) {
  // An empty body counts as {}, so routes that take no fields accept a POST with no body.
  if (request.body.empty()) return nlohmann::json::object();
  // Refused before anything is built: the parser would first build the whole
  // nesting (a 1 MiB body of "[" costs about 70 MB).
  if (!hv::jsonNestingWithin(request.body)) return std::nullopt;
  // Exceptions are turned off, so malformed JSON comes back as a discarded value rather than
  // throwing. A valid non-object such as [1] is refused just like malformed JSON.
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

httplib::Params queryParams(const httplib::Request& request) {
  httplib::Params params;
  const auto mark = request.target.find('?');
  // Only the text after the first '?' is parsed, so a form-encoded POST body never supplies
  // parameters.
  if (mark != std::string::npos) httplib::detail::parse_query_text(request.target.substr(mark + 1), params);
  return params;
}

std::string queryParam(const httplib::Request& request, const std::string& name) {
  const auto params = queryParams(request);
  const auto found = params.find(name);
  return found == params.end() ? std::string() : found->second;
}

std::string bearerToken(const httplib::Request& request) {
  const auto header = request.get_header_value("Authorization");
  constexpr std::string_view prefix = "Bearer ";
  // The prefix match is case-sensitive and needs at least one character after "Bearer ". For
  // example, "bearer x" and a bare "Bearer " both give empty, and authenticate() treats that as an
  // invalid header.
  if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0) return {};
  return header.substr(prefix.size());
}

}  // namespace halvio_cloud
