// A sharing host for the X11 tests: the real core library, loaded as the
// desktop program loads it, sharing the X display given on the command line
// (or none), approving viewers with a fixed answer.
//
//   halvio-x11-host <display | none> <grant bits>
//   stdin:  code | command <json> | quit
//   stdout: READY <code> | FAILED <reply> | CODE <code> | APPROVAL <label> | EVENT <json> | REPLY <json> | BYE
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "support/cloud_server.h"
#include "support/core_library.h"
#include "support/host_program.h"
#include "support/loopback.h"
#include "support/program_arguments.h"

int main(int argc, char** argv) {
  const char* const usage = "usage: halvio-x11-host <display | none> <grant bits>";
  hv::test::checkArguments(argc, argv, usage, 2, 2);
  // Before any thread exists: the library reads DISPLAY when it first needs
  // the desktop.
  if (std::string(argv[1]) == "none")
    ::unsetenv("DISPLAY");
  else
    ::setenv("DISPLAY", argv[1], 1);
  hv::test::approvalGrant = hv::test::integerArgument(argv[2], usage);
  hv::test::isolateUserFolders();
  const auto& core = hv::test::CoreLibrary::load();
  void* host = core.host(hv::test::sayEvent, hv::test::approveWithGrant, nullptr, u"");
  if (host == nullptr) return 1;
  const auto started = nlohmann::json::parse(core.call(
      core.hostCommand, host, nlohmann::json{{"Kind", "start"}, {"Port", hv::test::freeLoopbackPort()}}.dump()));
  if (started.contains("Error")) {
    hv::test::say("FAILED " + started.dump());
    core.close(host);
    return 1;
  }
  const auto code = [&] {
    return hv::test::loopbackCode(
        nlohmann::json::parse(core.call(core.hostCommand, host, R"({"Address":"127.0.0.1","Kind":"info"})")));
  };
  hv::test::say("READY " + code());
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "code") {
      hv::test::say("CODE " + code());
    } else if (line.rfind("command ", 0) == 0) {
      hv::test::say("REPLY " + core.call(core.hostCommand, host, line.substr(8)));
    } else if (line == "quit") {
      break;
    }
  }
  core.close(host);
  hv::test::say("BYE");
  return 0;
}
