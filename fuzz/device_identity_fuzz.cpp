// The device identity file and the protected blob inside it. With the first
// byte even the rest is the file as found on disk (the blob's header, store,
// key id and tag); with it odd the rest is the identity's JSON text, protected
// here with the user's real key, so that the reader gets past the tag and
// reads the text as it would after another version or a damaged write.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <span>

#include "cloud/device_identity.h"
#include "memory_channel.h"
#include "platform/protect.h"

namespace {

namespace fs = std::filesystem;

constexpr char kDescription[] = "Halvio device identity";

void writeFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hv::fuzz::fuzzUserFolder();
  fs::create_directories(hv::deviceIdentityPath().parent_path());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const fs::path path = hv::deviceIdentityPath();
  if (data[0] & 1) {
    writeFile(path, hv::platform::protectData(rest, kDescription));
  } else {
    // The blob reader on its own, then the file as the identity.
    const auto opened = hv::platform::unprotectData(rest, kDescription);
    if (opened.status == hv::platform::UnprotectStatus::ok) std::abort();  // nobody but us can make a good tag
    writeFile(path, rest);
  }
  try {
    hv::ensureDeviceId();
  } catch (const std::exception&) {
  }
  // Unreadable files were moved aside; the next input starts without them.
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(path.parent_path(), ignored))
    if (entry.path().filename() != "data-protection.key") fs::remove(entry.path(), ignored);
  return 0;
}
