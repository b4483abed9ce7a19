#include "request_counters.h"

namespace halvio_cloud {

void RequestCounters::add(std::string_view kind) {
  std::lock_guard lock(mutex_);
  auto found = counts_.find(kind);
  if (found == counts_.end()) found = counts_.emplace(std::string(kind), 0).first;
  ++found->second;
}

void RequestCounters::record(std::string_view method, std::string_view target, bool hasBearer,
                             std::string_view contentType) {
  std::lock_guard lock(mutex_);
  ++counts_["total"];
  recent_.push_back({{"method", std::string(method)},
                     {"target", std::string(target)},
                     {"bearer", hasBearer},
                     {"contentType", std::string(contentType)}});
  if (recent_.size() > recentLimit) recent_.pop_front();
}

nlohmann::json RequestCounters::snapshot() const {
  std::lock_guard lock(mutex_);
  nlohmann::json counts = nlohmann::json::object();
  for (const auto& [kind, count] : counts_) counts[kind] = count;
  nlohmann::json recent = nlohmann::json::array();
  for (const auto& entry : recent_) recent.push_back(entry);
  return {{"counters", counts}, {"requests", recent}};
}

void RequestCounters::reset() {
  std::lock_guard lock(mutex_);
  counts_.clear();
  recent_.clear();
}

}  // namespace halvio_cloud
