// Another program dropping files on the X display, for the UI layer's drop
// test: drags the paths to a point with the XDND protocol (pointer moved and
// pressed through XTEST) and prints what the target answered.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/x11/x11_drop.h"
#include "support/program_arguments.h"

int main(int argc, char** argv) {
  const char* usage = "usage: halvio-ui-drop-source DISPLAY X Y PATH...";
  hv::test::checkArguments(argc, argv, usage, 4, 1000);
  std::string display = argv[1];
  int x = hv::test::integerArgument(argv[2], usage);
  int y = hv::test::integerArgument(argv[3], usage);
  std::vector<std::string> paths(argv + 4, argv + argc);
  auto result = hv::platform::x11::dropFiles(display, paths, x, y);
  const char* names[] = {"copied", "refused", "outside", "unreachable"};
  std::printf("drop %s\n", names[static_cast<int>(result)]);
  std::fflush(stdout);
  return result == hv::platform::DropResult::copied ? 0 : 1;
}
