// A viewer in a process of its own, for tests that end it abruptly: connects
// with the code given through the real library, says WELCOME, then waits.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/cloud_server.h"
#include "support/core_library.h"
#include "support/program_arguments.h"

int main(int argc, char** argv) {
  hv::test::checkArguments(argc, argv, "usage: halvio-test-viewer <connection code>", 1, 1);
  hv::test::isolateUserFolders();
  const auto& core = hv::test::CoreLibrary::load();
  void* connection = core.connect(hv::test::utf16(argv[1]).c_str(), nullptr, nullptr);
  std::printf(connection != nullptr ? "WELCOME\n" : "REFUSED\n");
  std::fflush(stdout);
  if (connection == nullptr) return 1;
  // Bounded: the test kills this process long before.
  std::this_thread::sleep_for(std::chrono::seconds(120));
  core.close(connection);
  return 0;
}
