#pragma once
// The one way the core library talks to a cloud service: one HTTPS request
// with an optional JSON body, one JSON value back.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hv {

// Largest reply body accepted, in bytes (this size itself is accepted).
inline constexpr std::size_t httpsReplyLimit = 262'144;

// Sends one request and waits for its answer. `url` must be an absolute
// "https://" URL (checked before any traffic); `body`, when given, is sent as
// compact JSON; an empty `bearer` sends no Authorization header.
// Result: null for HTTP 404, {} for a 2xx without body, else the parsed body.
// Every other outcome throws std::runtime_error with the user's text.
nlohmann::json httpsJson(std::string_view method, std::string_view url,
                         const std::optional<nlohmann::json>& body, std::string_view bearer);

// The computer's public IPv4 address as the public address service sees it.
std::string publicAddress();

}  // namespace hv
