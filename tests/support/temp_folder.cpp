/*
 * Makes uniquely named test folders with mkdtemp, which replaces the trailing XXXXXX and creates
 * the folder, and removes them, retrying while the removal fails.
 */
#include "support/temp_folder.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace hv::test {

std::filesystem::path makeTempFolder(const char* stem) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + stem + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::filesystem::path makeMemoryFolder(const char* stem) {
  // A missing or unwritable /dev/shm, or a failed mkdtemp there, falls back to the ordinary
  // temporary folder.
  if (::access("/dev/shm", W_OK | X_OK) == 0) {
    std::string pattern = std::string("/dev/shm/") + stem + "-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) return pattern;
  }
  return makeTempFolder(stem);
}

void removeTempFolder(const std::filesystem::path& folder) {
  // 300 tries at 100 ms apart is the 30 s limit; the final call throws filesystem_error.
  for (int i = 0; i < 300; ++i) {
    std::error_code failed;
    std::filesystem::remove_all(folder, failed);
    if (!failed) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::filesystem::remove_all(folder);
}

}  // namespace hv::test
