#pragma once
// About how often something has happened to each address lately (a
// connection made, one cut), kept in a table of a fixed size however many
// addresses there are: a few rows of decaying counters, each address
// counting in one counter of every row. An address reads as the least of
// its counters, so it may read more than it had (where others share all its
// counters), never less. Each count halves every half-life.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace hv {

class AddressCounts {
 public:
  using Clock = std::chrono::steady_clock;

  // salt: makes which addresses share counters differ from host to host.
  explicit AddressCounts(std::uint64_t salt, Clock::duration halfLife = std::chrono::seconds(60));

  void add(std::string_view address, Clock::time_point now);
  double count(std::string_view address, Clock::time_point now) const;

 private:
  static constexpr std::size_t kRows = 4;
  static constexpr std::size_t kColumns = 2048;
  struct Counter {
    double count = 0;
    Clock::time_point at;
  };
  std::array<std::size_t, kRows> columns(std::string_view address) const;
  double decayed(const Counter& counter, Clock::time_point now) const;

  const std::uint64_t salt;
  const double halfLifeSeconds;
  std::vector<Counter> counters;
};

}  // namespace hv
