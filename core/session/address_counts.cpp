/*
 * Keeps approximate, exponentially decaying counts of how often each address was seen, in a table
 * of kRows rows by kColumns counters, with each address mapped to one counter per row by a salted
 * hash. add decays each of the address's counters to now and adds one. count returns the smallest
 * decayed counter, which is never below the address's own decayed count but may include collisions
 * with other addresses.
 */
#include "session/address_counts.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace hv {
namespace {

// SplitMix64's finaliser: spreads one hash into independent-looking ones.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

}  // namespace

AddressCounts::AddressCounts(std::uint64_t salt, Clock::duration halfLife)
    : salt(salt),
      halfLifeSeconds(std::max(std::chrono::duration<double>(halfLife).count(), 1e-3)),
      counters(kRows * kColumns) {}

std::array<std::size_t, AddressCounts::kRows> AddressCounts::columns(std::string_view address) const {
  const std::uint64_t base = std::hash<std::string_view>{}(address) ^ salt;
  std::array<std::size_t, kRows> found{};
  for (std::size_t row = 0; row < kRows; ++row)
    found[row] = row * kColumns + mix(base + 0x9E3779B97F4A7C15ULL * (row + 1)) % kColumns;
  return found;
}

double AddressCounts::decayed(const Counter& counter, Clock::time_point now) const {
  const double seconds = std::chrono::duration<double>(now - counter.at).count();
  // For example, a count of 4 last updated one half-life ago reads 2. A time not after the last
  // update returns the count undecayed.
  return seconds <= 0 ? counter.count : counter.count * std::exp2(-seconds / halfLifeSeconds);
}

void AddressCounts::add(std::string_view address, Clock::time_point now) {
  for (const std::size_t at : columns(address)) {
    Counter& counter = counters[at];
    counter.count = decayed(counter, now) + 1;
    counter.at = now;
  }
}

double AddressCounts::count(std::string_view address, Clock::time_point now) const {
  double least = std::numeric_limits<double>::infinity();
  for (const std::size_t at : columns(address)) least = std::min(least, decayed(counters[at], now));
  return least;
}

}  // namespace hv
