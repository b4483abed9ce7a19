#include "presence.h"

#include <iterator>

namespace halvio_cloud {

void Presence::seen(const std::string& uid) {
  const long long now = clock_.now();
  std::lock_guard lock(mutex_);
  lastSeen_[uid] = now;
  // Accounts that went quiet are forgotten now and then, so the map holds
  // about the accounts of the last minute rather than every one ever seen.
  if (now - lastSweep_ < 60) return;
  lastSweep_ = now;
  for (auto entry = lastSeen_.begin(); entry != lastSeen_.end();)
    entry = now - entry->second >= onlineSeconds ? lastSeen_.erase(entry) : std::next(entry);
}

bool Presence::online(const std::string& uid) const {
  const long long now = clock_.now();
  std::lock_guard lock(mutex_);
  const auto found = lastSeen_.find(uid);
  return found != lastSeen_.end() && now - found->second < onlineSeconds;
}

std::vector<bool> Presence::online(const std::vector<std::string>& uids) const {
  const long long now = clock_.now();
  std::vector<bool> result(uids.size(), false);
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < uids.size(); ++i) {
    const auto found = lastSeen_.find(uids[i]);
    result[i] = found != lastSeen_.end() && now - found->second < onlineSeconds;
  }
  return result;
}

}  // namespace halvio_cloud
