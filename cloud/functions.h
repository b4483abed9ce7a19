#pragma once
// The callable-function envelope: POST /functions/<name> with {"data": ...};
// the answer is {"result": ...} or {"error": {"message": ...}}; an unknown
// name answers 404, as a function that is not deployed does.
//
// Each function lives in its own file and adds itself to the registry with
// add(); the handler gets the caller (when the request carried a valid ID
// token) and the data, and returns the result or throws FunctionError.
#include <httplib.h>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "identity.h"
#include "request_counters.h"
#include "routes.h"

namespace halvio_cloud {

struct FunctionCall {
  const httplib::Request& request;
  std::optional<Caller> caller;  // nothing for a call without bearer
  const nlohmann::json& data;
};

// A refusal the function reports to its caller as {"error": {"message"}}.
// The HTTP status stays 200 unless given, so the client reads the message
// itself rather than a transport error.
class FunctionError : public std::runtime_error {
 public:
  explicit FunctionError(const std::string& message, int httpStatus = 200)
      : std::runtime_error(message), httpStatus_(httpStatus) {}
  int httpStatus() const { return httpStatus_; }

 private:
  int httpStatus_;
};

// A request whose data does not have the form its action needs.
inline constexpr char requestInvalid[] = "İstek geçersiz.";

// The text under name in the object data: "" when missing or null. Data that
// is no object, or a field of another type, is refused with requestInvalid.
std::string requestText(const nlohmann::json& data, const char* name);
// The UTF-16 units of a request's text; requestInvalid when it is no UTF-8.
std::u16string requestUtf16(std::string_view text);

using FunctionHandler = std::function<nlohmann::json(const FunctionCall& call)>;

class FunctionRegistry {
 public:
  explicit FunctionRegistry(Identity& identity, RequestCounters& counters)
      : identity_(identity), counters_(counters) {}

  // Registers a function under its name; a second registration replaces the first.
  void add(const std::string& name, FunctionHandler handler);
  void registerRoutes(Routes& server);

 private:
  void handle(const httplib::Request& request, httplib::Response& response, const std::string& name);

  Identity& identity_;
  RequestCounters& counters_;
  std::map<std::string, FunctionHandler> handlers_;
};

}  // namespace halvio_cloud
