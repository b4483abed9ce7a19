#include "support/temp_folder.h"

#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace hv::test {

std::filesystem::path makeTempFolder(const char* stem) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + stem + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::filesystem::path makeMemoryFolder(const char* stem) {
  if (::access("/dev/shm", W_OK | X_OK) == 0) {
    std::string pattern = std::string("/dev/shm/") + stem + "-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) return pattern;
  }
  return makeTempFolder(stem);
}

}  // namespace hv::test
