#include "support/host_program.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "support/core_library.h"

namespace hv::test {
namespace {

std::mutex outputLock;

// Test-side Base64, so programs that reach the library only through dlopen
// need none of its internals.
std::string base64(const std::string& bytes) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Each group of three bytes is packed into 24 bits and emitted as four 6-bit digits; absent
    // bytes count as zero, so a last group of one byte gives two digits and "==".
    std::uint32_t chunk = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) chunk |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) chunk |= std::uint8_t(bytes[i + 2]);
    out += digits[(chunk >> 18) & 63];
    out += digits[(chunk >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(chunk >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[chunk & 63] : '=';
  }
  return out;
}

}  // namespace

int approvalGrant = 0;

namespace {

std::mutex approvalLock;
std::condition_variable approvalReleased;
bool approvalsHeld = false;
// Releases not yet used up: a release that comes before its question is kept, so the next question
// passes at once.
int approvalsReleased = 0;

}  // namespace

void holdApprovals() {
  std::lock_guard guard(approvalLock);
  approvalsHeld = true;
}

void releaseApproval() {
  {
    std::lock_guard guard(approvalLock);
    ++approvalsReleased;
  }
  // Notifies after the lock is dropped, so a woken waiter can take the lock straight away.
  approvalReleased.notify_all();
}

void say(const std::string& line) {
  std::lock_guard guard(outputLock);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void sayEvent(void*, const char16_t* json) { say("EVENT " + utf8(json)); }

std::int32_t approveWithGrant(void*, const char16_t* label) {
  say("APPROVAL " + utf8(label));
  std::unique_lock guard(approvalLock);
  if (approvalsHeld) {
    // The predicate guards against spurious wakeups, and the decrement lets exactly one waiter
    // through per release.
    approvalReleased.wait(guard, [] { return approvalsReleased > 0; });
    --approvalsReleased;
  }
  // Read when the answer is given, so a test may change the grant while a question is held.
  return approvalGrant;
}

std::string loopbackCode(const nlohmann::json& status) {
  // A copy, so the caller's status stays unchanged; at throws when the reply has no invitation.
  auto invitation = status.at("Invitation");
  invitation["LocalHost"] = "127.0.0.1";
  return base64(invitation.dump());
}

}  // namespace hv::test
