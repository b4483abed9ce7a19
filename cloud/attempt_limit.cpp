/*
 * Implements the sliding-window attempt limit on a table of (key, at) rows given by the caller's
 * three statements.
 */
#include "attempt_limit.h"

#include <cstdint>

namespace halvio_cloud {

bool attemptAllowedWithin(Database& database, const AttemptTable& table, const std::string& key, long long now,
                          long long window, int limit) {
  auto recent = database.prepare(table.countSince);
  recent.bind(1, key).bind(2, static_cast<std::int64_t>(now - window));
  // With no result row the attempt counts as allowed; it is refused only when the count reaches
  // limit.
  return !(recent.step() && recent.integer(0) >= limit);
}

bool recordAttemptWithin(Database& database, const AttemptTable& table, const std::string& key, long long now,
                         long long window, int limit) {
  const auto windowStart = static_cast<std::int64_t>(now - window);
  // The check comes before any write, so a refused attempt neither prunes nor records anything.
  if (!attemptAllowedWithin(database, table, key, now, window, limit)) return false;
  // With now 10000 and window 3600, rows at 6400 or earlier are deleted; countSince counts only
  // rows after 6400.
  database.prepare(table.pruneUntil).bind(1, key).bind(2, windowStart).run();
  database.prepare(table.record).bind(1, key).bind(2, static_cast<std::int64_t>(now)).run();
  return true;
}

}  // namespace halvio_cloud
