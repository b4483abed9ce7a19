/*
 * Builds an invitation as a JSON object, turns it into a connection code by Base64 over its JSON
 * text, and reads a code back. makeInvitation picks version 3 when a rendezvous room is given and
 * version 2 otherwise. parseCode decodes, parses and checks each field a connection relies on,
 * throwing when any fails, and returns the object with its fingerprint upper-cased.
 */
#include "session/connection_code.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "base/json_fields.h"
#include "base/utilities.h"

namespace hv {
namespace {

// True only when the text has exactly length characters and each one passes test, so an empty text
// fails for any nonzero length; each char goes through unsigned char because the <cctype> tests
// are undefined for negative values.
bool allOf(const std::string& text, std::size_t length, int (*test)(int)) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [&](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

nlohmann::json makeInvitation(const InvitationParts& parts) {
  // A room makes the invitation version 3 with a Room member, while an empty room gives version 2
  // with none.
  nlohmann::json invitation = {{"Version", parts.room.empty() ? 2 : 3},
                               {"Host", parts.host},
                               {"Port", parts.port},
                               {"Fingerprint", parts.fingerprint},
                               {"Pin", parts.pin},
                               {"LocalHost", parts.localHost}};
  if (!parts.room.empty()) invitation["Room"] = parts.room;
  return invitation;
}

std::string connectionCode(const nlohmann::json& invitation) { return base64Encode(invitation.dump()); }

nlohmann::json parseCode(std::string_view code) {
  // The cap comes before decoding, so an oversized code costs no Base64 or JSON work; 8192 Base64
  // characters decode to at most 6144 bytes.
  if (code.size() > 8192) throw std::runtime_error("Bağlantı kodu çok uzun.");
  const Bytes bytes = base64Decode(code);
  nlohmann::json invitation = nlohmann::json::parse(bytes.begin(), bytes.end());
  // Empty defaults let a missing fingerprint or pin reach the checks below as empty text, which
  // fails them.
  std::string fingerprint = invitation.value("Fingerprint", std::string());
  const std::string pin = invitation.value("Pin", std::string());
  // Version and port are exact whole numbers: 2^32 + 2 is not version 2.
  std::int64_t version = 0, port = 0;
  if (!exactIntegerField(invitation, "Version", 2, 3, version)) throw std::runtime_error("Bağlantı kodu geçersiz.");
  if (invitation.value("Host", std::string()).empty() || !exactIntegerField(invitation, "Port", 1, 65535, port) ||
      !allOf(fingerprint, 64, isxdigit) || !allOf(pin, 8, isdigit))
    throw std::runtime_error("Bağlantı kodu geçersiz.");
  // Only version 3 demands a Room, as a string of 64 hex digits.
  if (version == 3) {
    const auto room = invitation.find("Room");
    if (room == invitation.end() || !room->is_string() || !allOf(room->get<std::string>(), 64, isxdigit))
      throw std::runtime_error("WebRTC oda kodu geçersiz.");
  }
  // Hex digits pass in either case above; upper-casing afterwards gives every caller one spelling
  // of the same fingerprint.
  std::transform(fingerprint.begin(), fingerprint.end(), fingerprint.begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  invitation["Fingerprint"] = fingerprint;
  // Writes back the integers exactIntegerField accepted.
  invitation["Version"] = version;
  invitation["Port"] = port;
  return invitation;
}

}  // namespace hv
