#pragma once
// What the test programs that play the sharing host have in common: lines on
// standard output, the event and approval callbacks they report through, and
// the connection code a viewer on this machine uses.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace hv::test {

// One whole line on standard output, also when several threads report.
void say(const std::string& line);

// Event callback: "EVENT <json>".
void sayEvent(void* context, const char16_t* json);

// Approval callback: "APPROVAL <label>", then answers approvalGrant.
extern int approvalGrant;
std::int32_t approveWithGrant(void* context, const char16_t* label);

// The Base64 code of a status reply's invitation with every address on
// loopback, so the tests never send traffic to another interface.
std::string loopbackCode(const nlohmann::json& status);

}  // namespace hv::test
