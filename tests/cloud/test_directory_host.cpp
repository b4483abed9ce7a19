// A sharing host in cloud mode for the directory tests: the real host of the
// core library on a small synthetic desktop, in a process of its own so tests
// can kill it, with the Google account the test hands it.
//
//   halvio-test-directory-host <grant bits> [listen address]
//   stdin:  signin <{"token","refresh"}> | signout | command <json> | hold | release
//           | admission <ms> | quit
//   stdout: READY | SIGNED | EVENT <json> | APPROVAL <label> | REPLY <json> | HELD | RELEASED | ADMISSION
// After "hold" every approval question stays open until a "release" answers
// it, as the host's user takes the time the test chooses. "admission", before
// sharing starts, sets the host's admission limit.
// The cloud configuration comes from the environment the test set up; the
// per-user folder is a fresh one of this process.
#include <chrono>
#include <iostream>
#include <string>

#include "cloud/account_store.h"
#include "cloud/firebase_client.h"
#include "halvio_core.h"
#include "session/handle.h"
#include "session/host.h"
#include "support/cloud_server.h"
#include "support/core_library.h"
#include "support/host_program.h"
#include "support/program_arguments.h"
#include "support/synthetic_desktop.h"

namespace {

using hv::test::say;

void setAccount(const nlohmann::json& record) {
  std::lock_guard lock(hv::accountMutex);
  hv::accountRecord = record;
  hv::accountLoaded = true;
  hv::accountExpiry = record.empty() ? 0 : hv::monotonicNow() + hv::idTokenLifetimeNs;
}

}  // namespace

int main(int argc, char** argv) {
  const char* const usage = "usage: halvio-test-directory-host <grant bits> [listen address]";
  hv::test::checkArguments(argc, argv, usage, 1, 2);
  hv::test::approvalGrant = hv::test::integerArgument(argv[1], usage);
  hv::test::isolateUserFolders();
  hv::platform::useDesktop(std::make_shared<hv::test::SyntheticDesktop>(640, 480));
  void* host = hv_host(hv::test::sayEvent, hv::test::approveWithGrant, nullptr, u"");
  if (host == nullptr) return 1;
  // A listener on one loopback address only, so that a code naming another
  // one reaches no TCP port: viewers then have to take the WebRTC path.
  if (argc == 3) static_cast<hv::Handle*>(host)->host->listenAddress = argv[2];
  say("READY");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("signin ", 0) == 0) {
      setAccount(nlohmann::json::parse(line.substr(7)));
      say("SIGNED");
    } else if (line == "signout") {
      setAccount(nlohmann::json::object());
      say("SIGNED");
    } else if (line.rfind("command ", 0) == 0) {
      char16_t* reply = hv_host_command(host, hv::test::utf16(line.substr(8)).c_str());
      say("REPLY " + hv::test::utf8(reply));
      hv_free(reply);
    } else if (line == "hold") {
      hv::test::holdApprovals();
      say("HELD");
    } else if (line == "release") {
      hv::test::releaseApproval();
      say("RELEASED");
    } else if (line.rfind("admission ", 0) == 0) {
      static_cast<hv::Handle*>(host)->host->admissionLimit =
          std::chrono::milliseconds(hv::test::integerArgument(line.c_str() + 10, usage));
      say("ADMISSION");
    } else if (line == "quit") {
      break;
    }
  }
  hv_close(host);
  say("BYE");
  return 0;
}
