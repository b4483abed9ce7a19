#pragma once
// The figures every benchmark prints: milliseconds of a measured span and the
// median of repeated runs.
#include <algorithm>
#include <chrono>
#include <vector>

namespace hv::bench {

inline double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The middle value (the upper one of an even count); 0 for no values.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace hv::bench
