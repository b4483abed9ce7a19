/*
 * Calls the callable count times in a row with each index, timing every call on the steady clock.
 * Returns the rate over the whole loop and the median and 99th-percentile latency.
 */
#pragma once
// Calls per second and latency percentiles of a call made one after another.
#include <algorithm>
#include <chrono>
#include <vector>

namespace hv::bench {

struct CallFigures {
  double perSecond;
  double p50Ms;
  double p99Ms;
};

template <class Call>
CallFigures measureCalls(int count, Call&& call) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> latencies;
  latencies.reserve(static_cast<std::size_t>(count));
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const auto before = Clock::now();
    call(i);
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
  }
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(latencies.begin(), latencies.end());
  // Indices into the sorted times: with 200 calls the median is element 100 and p99 is element 198
  // (200*99/100). The rate includes the timing overhead between calls.
  return {count / total, latencies[latencies.size() / 2], latencies[latencies.size() * 99 / 100]};
}

}  // namespace hv::bench
