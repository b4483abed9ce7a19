#include "refusal_log.h"

#include <cstdio>
#include <iterator>

namespace halvio_cloud {
namespace {

constexpr auto lineInterval = std::chrono::minutes(1);
// Addresses remembered at most; beyond that the ones quiet for a minute are
// forgotten, and a line is written without remembering it.
constexpr std::size_t rememberedAtMost = 4096;

}  // namespace

void RefusalLog::refused(const std::string& address, const std::string& cause) {
  const auto now = std::chrono::steady_clock::now();
  const std::string key = address + '\n' + cause;
  std::size_t more = 0;
  {
    std::lock_guard guard(lock_);
    auto found = seen_.find(key);
    if (found != seen_.end()) {
      if (now - found->second.written < lineInterval) {
        ++found->second.since;
        return;
      }
      more = found->second.since;
      found->second = {now, 0};
    } else {
      if (seen_.size() >= rememberedAtMost) {
        for (auto it = seen_.begin(); it != seen_.end();)
          it = now - it->second.written >= lineInterval ? seen_.erase(it) : std::next(it);
      }
      if (seen_.size() < rememberedAtMost) seen_.emplace(key, Seen{now, 0});
    }
  }
  if (more == 0) {
    std::fprintf(stderr, "halvio-cloud: istek reddedildi, adres %s: %s\n", address.c_str(), cause.c_str());
  } else {
    std::fprintf(stderr, "halvio-cloud: istek reddedildi, adres %s: %s (önceki satırdan bu yana %zu kez daha)\n",
                 address.c_str(), cause.c_str(), more);
  }
}

}  // namespace halvio_cloud
