#pragma once
// The one way the core library talks to a cloud service: one HTTPS request
// with an optional JSON body, one JSON value back.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hv {

// A service that answered with an HTTP error status: what() is the user's
// text, as for every other failure; the status and the service's own message
// let a caller tell a refused credential from a passing outage.
class HttpsError : public std::runtime_error {
 public:
  HttpsError(const std::string& text, long status, std::string serviceMessage)
      : std::runtime_error(text), status_(status), serviceMessage_(std::move(serviceMessage)) {}
  long status() const { return status_; }
  // The reply's "error"."message", uncut; empty when it had none.
  const std::string& serviceMessage() const { return serviceMessage_; }

 private:
  long status_;
  std::string serviceMessage_;
};

// Largest reply body accepted, in bytes (this size itself is accepted).
inline constexpr std::size_t httpsReplyLimit = 262'144;

// Sends one request and waits for its answer. `url` must be an absolute
// "https://" URL (checked before any traffic); `body`, when given, is sent as
// compact JSON; an empty `bearer` sends no Authorization header.
// Result: null for HTTP 404, {} for a 2xx without body, else the parsed body.
// Every other outcome throws std::runtime_error with the user's text
// (HttpsError when the service answered with an error status), except a 2xx
// body that is not JSON, which fails with the JSON reader's parse error.
nlohmann::json httpsJson(std::string_view method, std::string_view url,
                         const std::optional<nlohmann::json>& body, std::string_view bearer);

// What httpsJson makes of a reply that arrived whole: its result for the
// status and body, or the error it throws.
nlohmann::json readHttpsReply(long status, const std::string& body);

// The base64 SHA-256 of the public key (DER SubjectPublicKeyInfo) of the
// certificate that the server of `url` shows, checked exactly as httpsJson
// checks it (the configured CA, the host name). A browser given this value
// trusts that one server and nothing else.
std::string serverKeyHash(std::string_view url);

// The computer's public IPv4 address as the public address service sees it.
std::string publicAddress();

}  // namespace hv
