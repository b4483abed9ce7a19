// A viewer for the clipboard tests, in a process of its own so that its
// clipboard is the one of its own X display: the real library through dlopen.
//
//   halvio-x11-viewer <display> <code>
//   stdin:  transfer <json> | request <json> | quit
//   stdout: WELCOME | REFUSED | REPLY <json> | EVENT <json> (every event but progress and frame)
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/program_arguments.h"
#include "support/cloud_server.h"
#include "support/core_library.h"
#include "support/host_program.h"

namespace {

void sayEvent(void*, const char16_t* text) {
  const std::string event = hv::test::utf8(text);
  // Progress and pictures come by the thousand; the tests look at neither.
  if (event.find("\"Kind\":\"progress\"") == std::string::npos && event.find("\"Kind\":\"frame\"") == std::string::npos)
    hv::test::say("EVENT " + event);
}

}  // namespace

int main(int argc, char** argv) {
  const char* const usage = "usage: halvio-x11-viewer <display> <code>";
  hv::test::checkArguments(argc, argv, usage, 2, 2);
  if (argv[1][0] == '-') hv::test::usageError(usage);  // an option, not a display
  // Before any thread exists: the library reads DISPLAY when it first needs it.
  ::setenv("DISPLAY", argv[1], 1);
  hv::test::isolateUserFolders();
  const auto& core = hv::test::CoreLibrary::load();
  void* connection = core.connect(hv::test::utf16(argv[2]).c_str(), sayEvent, nullptr);
  hv::test::say(connection != nullptr ? "WELCOME" : "REFUSED");
  if (connection == nullptr) return 1;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("transfer ", 0) == 0) {
      hv::test::say("REPLY " + core.call(core.transfer, connection, line.substr(9)));
    } else if (line.rfind("request ", 0) == 0) {
      hv::test::say("REPLY " + core.call(core.request, connection, line.substr(8)));
    } else if (line == "quit") {
      break;
    }
  }
  core.close(connection);
  hv::test::say("BYE");
  return 0;
}
