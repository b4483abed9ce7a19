/*
 * Formats UTC times as ISO 8601 text with second precision. A process-wide atomic offset shifts
 * the clock; advanceWallClock adds to it, and every later isoTimeIn and isFuture call sees it.
 */
#include <atomic>
#include <chrono>
#include <ctime>

#include "base/utilities.h"

namespace hv {
namespace {

std::atomic<long long> clockOffset{0};

}  // namespace

void advanceWallClock(long long seconds) { clockOffset += seconds; }

std::string isoTimeIn(long long seconds) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t when =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() + clockOffset.load() + seconds;
  std::tm parts{};
  gmtime_r(&when, &parts);
  char buffer[32];
  const auto length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return std::string(buffer, length);
}

bool isFuture(std::string_view isoText) {
  if (isoText.size() < 19) return false;
  const std::string now = isoTimeIn(0);
  // Plain string comparison works because the format has fixed width, zero padding and the largest
  // unit first. Anything after the first 19 characters is ignored.
  return isoText.substr(0, 19) > std::string_view(now).substr(0, 19);
}

}  // namespace hv
