#pragma once
// What the back end's commands print for a wrong command line.
#include <cstdio>
#include <string>

namespace halvio_cloud {

// Says what is wrong, then how the command is used, on standard error;
// returns the exit code of a wrong command line.
inline int refuseCommandLine(const std::string& reason, const char* usage) {
  std::fprintf(stderr, "halvio-cloud: %s\n%s", reason.c_str(), usage);
  return 2;
}

}  // namespace halvio_cloud
