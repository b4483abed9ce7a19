// The connection code a viewer is given: Base64 text of the invitation JSON.
// With the first byte odd the rest is taken as the invitation's JSON and
// Base64-coded here, so that the fuzzer works on keys, types and versions;
// otherwise the rest is the code itself, Base64 text and all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "base/utilities.h"
#include "session/connection_code.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string code = (data[0] & 1) ? hv::base64Encode(rest) : rest;
  nlohmann::json invitation;
  try {
    invitation = hv::parseCode(code);
  } catch (const std::exception&) {
    return 0;
  }
  // What the viewer goes on to use must hold what the checks promised.
  const std::string fingerprint = invitation.at("Fingerprint").get<std::string>();
  const int version = invitation.at("Version").get<int>();
  const int port = invitation.at("Port").get<int>();
  if (fingerprint.size() != 64 || (version != 2 && version != 3) || port < 1 || port > 65535) std::abort();
  if (invitation.at("Pin").get<std::string>().size() != 8 || invitation.at("Host").get<std::string>().empty())
    std::abort();
  return 0;
}
