// The HTTPS JSON reply as httpsJson reads it once it has arrived whole: its
// status and body, from any service the program calls (the identity and
// token services, the document database, the public address service).
// Checked: 404 is null whatever the body; a 2xx with no body is {}; any
// other 2xx body is JSON or the JSON reader's parse error; an error status
// is an HttpsError naming that status, whose text carries at most 160 bytes
// of the service's message, cut between characters (the text becomes JSON
// in the answer of an exported function, which must be able to write it).
//
// Input: two bytes, the status (big-endian, modulo 1000), then the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/https_json.h"

namespace {

// Whether the text can be written as JSON (it holds valid UTF-8).
bool writable(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

// The "error"."message" text of the body, as the service means it; empty
// when there is none.
std::string messageOf(const std::string& body) {
  const auto document = nlohmann::json::parse(body, nullptr, false);
  if (!document.is_object()) return {};
  const auto error = document.find("error");
  if (error == document.end() || !error->is_object()) return {};
  const auto message = error->find("message");
  return message != error->end() && message->is_string() ? message->get<std::string>() : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const long status = ((long(data[0]) << 8) | data[1]) % 1000;
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  const bool success = status >= 200 && status <= 299;
  try {
    const auto reply = hv::readHttpsReply(status, body);
    if (status == 404) {
      if (!reply.is_null()) std::abort();
    } else if (!success) {
      std::abort();  // an error status returned a value
    } else if (body.empty() && reply != nlohmann::json::object()) {
      std::abort();
    }
  } catch (const hv::HttpsError& refused) {
    if (status == 404 || success || refused.status() != status) std::abort();
    const std::string prefix = "Firebase / HTTPS: HTTP " + std::to_string(status);
    const std::string text = refused.what();
    if (text.compare(0, prefix.size(), prefix) != 0) std::abort();
    if (text.size() > prefix.size() + 4 + 160) std::abort();  // " · " is four bytes
    if (!writable(text) || !writable(refused.serviceMessage())) std::abort();
    if (refused.serviceMessage() != messageOf(body)) std::abort();
  } catch (const nlohmann::json::parse_error&) {
    if (!success || body.empty()) std::abort();
  }
  // Anything else escaping is a fault the fuzzer reports.
  return 0;
}
