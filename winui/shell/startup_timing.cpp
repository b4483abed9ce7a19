/*
 * Records up to 32 named monotonic timestamps under a mutex and writes them once as a JSON object,
 * and only when the environment supplied an output file name.
 */
#include "shell/startup_timing.h"

#include <time.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace {

std::string g_file;
std::mutex g_lock;
bool g_written = false;
// Once all 32 slots are full, later marks are dropped.
std::array<std::pair<char const*, int64_t>, 32> g_marks;
size_t g_count = 0;

}  // namespace

void initStartupTiming() {
  char const* file = std::getenv("HALVIO_STARTUP_TIMES");
  if (file) g_file = file;
}

void markStartup(char const* name) {
  if (g_file.empty()) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::lock_guard guard(g_lock);
  if (g_count == g_marks.size()) return;
  // Seconds times 10^9 plus nanoseconds, so 2 s and 5 ns give 2000000005.
  g_marks[g_count++] = {name, int64_t(now.tv_sec) * 1000000000 + now.tv_nsec};
}

void writeStartupTimes() {
  if (g_file.empty()) return;
  std::lock_guard guard(g_lock);
  if (g_written) return;
  g_written = true;
  nlohmann::json times = nlohmann::json::object();
  // A repeated name keeps its last time, because each assignment overwrites the earlier one.
  for (size_t i = 0; i < g_count; ++i) times[g_marks[i].first] = g_marks[i].second;
  std::ofstream(g_file) << times.dump();
}
