#include "refusal_log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

namespace halvio_cloud {
namespace {

constexpr long long lineInterval = 60;  // seconds
// Addresses remembered at most; beyond that the ones quiet for a minute are
// forgotten, and the rest share one line per cause.
constexpr std::size_t rememberedAtMost = 4096;

// About how many different addresses set these bits (linear counting):
// within a few in a hundred up to some hundred thousand.
std::size_t addressesIn(const std::bitset<1 << 16>& bits) {
  const double all = static_cast<double>(bits.size());
  const double clear = std::max<double>(1, all - static_cast<double>(bits.count()));
  return static_cast<std::size_t>(std::llround(all * std::log(all / clear)));
}

}  // namespace

void RefusalLog::refused(const std::string& address, const std::string& cause) {
  const long long now = clock_.now();
  const std::string key = address + '\n' + cause;
  std::size_t more = 0;
  bool shared = false;  // a line for the addresses beyond the remembered ones
  std::size_t sharedAddresses = 0;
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
      // Only when some remembered address may have been quiet for a minute:
      // a crowd beyond the table does not walk through it on every refusal.
      if (seen_.size() >= rememberedAtMost && now >= pruneFrom_) {
        long long oldest = std::numeric_limits<long long>::max();
        for (auto it = seen_.begin(); it != seen_.end();) {
          if (now - it->second.written >= lineInterval) {
            it = seen_.erase(it);
          } else {
            oldest = std::min(oldest, it->second.written);
            ++it;
          }
        }
        pruneFrom_ = oldest == std::numeric_limits<long long>::max() ? now : oldest + lineInterval;
      }
      if (seen_.size() < rememberedAtMost) {
        seen_.emplace(key, Seen{now, 0});
      } else {
        Beyond& beyond = beyond_[cause];
        if (beyond.any && now - beyond.written < lineInterval) {
          ++beyond.since;
          beyond.addresses.set(std::hash<std::string>{}(address) % beyond.addresses.size());
          return;
        }
        shared = true;
        more = beyond.since;
        sharedAddresses = more == 0 ? 0 : std::min(more, addressesIn(beyond.addresses));
        beyond.any = true;
        beyond.written = now;
        beyond.since = 0;
        beyond.addresses.reset();
      }
    }
  }
  if (shared && more == 0) {
    std::fprintf(stderr, "halvio-cloud: istek reddedildi, günlük tablosuna sığmayan adresler (sonuncusu %s): %s\n",
                 address.c_str(), cause.c_str());
  } else if (shared) {
    std::fprintf(stderr,
                 "halvio-cloud: istek reddedildi, günlük tablosuna sığmayan adresler (sonuncusu %s): %s (önceki "
                 "satırdan bu yana yaklaşık %zu adresten %zu kez daha)\n",
                 address.c_str(), cause.c_str(), sharedAddresses, more);
  } else if (more == 0) {
    std::fprintf(stderr, "halvio-cloud: istek reddedildi, adres %s: %s\n", address.c_str(), cause.c_str());
  } else {
    std::fprintf(stderr, "halvio-cloud: istek reddedildi, adres %s: %s (önceki satırdan bu yana %zu kez daha)\n",
                 address.c_str(), cause.c_str(), more);
  }
}

}  // namespace halvio_cloud
