// A viewer in a process of its own for the approval tests: connects with the
// code given through the real library and reports the host's events and the
// outcome on standard output ("EVENT <json>", then "WELCOME" or "REFUSED");
// a line on standard input, or its end, closes the connection.
#include <cstdio>
#include <iostream>
#include <string>

#include "support/cloud_server.h"
#include "support/core_library.h"
#include "support/host_program.h"
#include "support/program_arguments.h"

int main(int argc, char** argv) {
  hv::test::checkArguments(argc, argv, "usage: halvio-approval-viewer <connection code>", 1, 1);
  hv::test::isolateUserFolders();
  const auto& core = hv::test::CoreLibrary::load();
  void* connection = core.connect(hv::test::utf16(argv[1]).c_str(), hv::test::sayEvent, nullptr);
  hv::test::say(connection != nullptr ? "WELCOME" : "REFUSED");
  if (connection == nullptr) return 1;
  std::string line;
  std::getline(std::cin, line);
  core.close(connection);
  return 0;
}
