#include "support/temp_folder.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace hv::test {

std::filesystem::path makeTempFolder(const char* stem) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + stem + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace hv::test
