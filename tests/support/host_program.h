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

// Approval callback: "APPROVAL <label>", then answers approvalGrant; while
// approvals are held, only once releaseApproval has been called for it.
extern int approvalGrant;
std::int32_t approveWithGrant(void* context, const char16_t* label);
// From now on each question stays open until released, as a user takes time.
void holdApprovals();
// Lets one held question (the next to come, if none is open yet) be answered.
void releaseApproval();

// The Base64 code of a status reply's invitation with every address on
// loopback, so the tests never send traffic to another interface.
std::string loopbackCode(const nlohmann::json& status);

}  // namespace hv::test
