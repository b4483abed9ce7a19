/*
 * Fills a buffer with random bytes from the kernel through getrandom, looping over short reads.
 */
#include "platform/platform.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace hv::platform {

bool randomBytes(void* buffer, std::size_t length) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (length > 0) {
    const ssize_t got = getrandom(out, length, 0);
    if (got < 0) {
      // A call cut short by a signal is retried; other errors give false.
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace hv::platform
