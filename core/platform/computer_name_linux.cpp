/*
 * Gives the host name from gethostname, or an empty string on failure.
 */
#include <unistd.h>

#include "platform/platform.h"

namespace hv::platform {

std::string computerName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace hv::platform
