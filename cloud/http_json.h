#pragma once
// JSON replies in the forms the cloud services use, and request helpers
// shared by every service of the back end.
#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace halvio_cloud {

void sendJson(httplib::Response& response, int status, const nlohmann::json& body);
// {"error": {"code": status, "message": message, "status": statusText}}
nlohmann::json errorBody(int status, std::string_view message, std::string_view statusText);
// Sends errorBody with that status.
void sendError(httplib::Response& response, int status, std::string_view message, std::string_view statusText);
// The body as a JSON object; nothing when it is not one (an empty body gives {}).
std::optional<nlohmann::json> jsonObjectBody(const httplib::Request& request);
// The parameters of the URL's query only (a form body never counts).
httplib::Params queryParams(const httplib::Request& request);
// The first value of one query parameter, or empty.
std::string queryParam(const httplib::Request& request, const std::string& name);
// The token of "Authorization: Bearer <token>", or empty.
std::string bearerToken(const httplib::Request& request);

}  // namespace halvio_cloud
