#pragma once
// How many requests of each kind arrived, and the latest ones, so that tests
// can see what a client really sent. Shown only through the test control.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace halvio_cloud {

class RequestCounters {
 public:
  void add(std::string_view kind);
  // Keeps what the test may check of a request; never the bearer itself.
  void record(std::string_view method, std::string_view target, bool hasBearer, std::string_view contentType);
  nlohmann::json snapshot() const;
  void reset();

 private:
  static constexpr std::size_t recentLimit = 256;
  mutable std::mutex mutex_;
  std::map<std::string, std::int64_t, std::less<>> counts_;
  std::deque<nlohmann::json> recent_;
};

}  // namespace halvio_cloud
