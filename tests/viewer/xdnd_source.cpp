// Drops files onto whatever window lies under a point of an X display, as a
// file manager would: the core's drag source, in a process of its own.
//
//   halvio-xdnd-source <display> <x> <y> <path>...
//   stdout: copied | refused | outside | unreachable
#include <cstdio>
#include <string>
#include <vector>

#include "platform/x11/x11_drop.h"
#include "support/program_arguments.h"

int main(int argc, char** argv) {
  const char* const usage = "usage: halvio-xdnd-source <display> <x> <y> <path>...";
  hv::test::checkArguments(argc, argv, usage, 4, 1000);
  const int x = hv::test::integerArgument(argv[2], usage);
  const int y = hv::test::integerArgument(argv[3], usage);
  std::vector<std::string> paths(argv + 4, argv + argc);
  const auto result = hv::platform::x11::dropFiles(argv[1], paths, x, y);
  const char* names[] = {"copied", "refused", "outside", "unreachable"};
  std::printf("%s\n", names[static_cast<int>(result)]);
  return result == hv::platform::DropResult::copied ? 0 : 1;
}
