#pragma once
// Who is online: an account is online while its last authenticated call is
// less than onlineSeconds old on the back end's clock. Kept in memory only:
// after a restart nobody has called recently anyway.
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "clock.h"

namespace halvio_cloud {

class Presence {
 public:
  static constexpr long long onlineSeconds = 20;

  explicit Presence(const Clock& clock) : clock_(clock) {}

  // Safe from any thread.
  void seen(const std::string& uid);
  bool online(const std::string& uid) const;
  // online() of each, under one lock: for a whole contact list.
  std::vector<bool> online(const std::vector<std::string>& uids) const;

 private:
  const Clock& clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, long long> lastSeen_;
  long long lastSweep_ = 0;
};

}  // namespace halvio_cloud
