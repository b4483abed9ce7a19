// A viewer in a process of its own, for tests that end it abruptly: connects
// with the code given through the real library, says WELCOME, then waits.
// With --first-picture it instead times the connect and the first picture
// (polled every millisecond), says FIRST-PICTURE <connect µs> <picture µs>
// <width>x<height>, and ends: the peer that benchmarks measure against.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "support/cloud_server.h"
#include "support/core_library.h"
#include "support/program_arguments.h"

namespace {

long long microsecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  const char* const usage = "usage: halvio-test-viewer [--first-picture] <connection code>";
  hv::test::checkArguments(argc, argv, usage, 1, 2);
  const bool timing = argc == 3;
  if (timing && std::strcmp(argv[1], "--first-picture") != 0) hv::test::usageError(usage, "one connection code only");
  if (std::strcmp(argv[argc - 1], "--first-picture") == 0) hv::test::usageError(usage, "the connection code is missing");
  hv::test::isolateUserFolders();
  const auto& core = hv::test::CoreLibrary::load();
  const auto start = std::chrono::steady_clock::now();
  void* connection = core.connect(hv::test::utf16(argv[argc - 1]).c_str(), nullptr, nullptr);
  const auto connected = std::chrono::steady_clock::now();
  if (!timing) {
    std::printf(connection != nullptr ? "WELCOME\n" : "REFUSED\n");
    std::fflush(stdout);
  }
  if (connection == nullptr) {
    if (timing) std::printf("REFUSED\n");
    return 1;
  }
  if (timing) {
    int32_t width = 0, height = 0;
    // Bounded: 10 s of polls.
    for (int polls = 0; polls < 10000 && core.frame(connection, nullptr, 0, &width, &height) < 1; ++polls)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto pictured = std::chrono::steady_clock::now();
    if (width > 0)
      std::printf("FIRST-PICTURE %lld %lld %dx%d\n", microsecondsBetween(start, connected),
                  microsecondsBetween(connected, pictured), width, height);
    else
      std::printf("NO-PICTURE\n");
    std::fflush(stdout);
    core.close(connection);
    return width > 0 ? 0 : 1;
  }
  // Bounded: the test kills this process long before.
  std::this_thread::sleep_for(std::chrono::seconds(120));
  core.close(connection);
  return 0;
}
