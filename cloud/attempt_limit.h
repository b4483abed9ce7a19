#pragma once
// A sliding-window limit kept in a table of (key, at) rows: one row per
// attempt, the rows that left the window pruned as new ones come.
#include <string>

#include "database.h"

namespace halvio_cloud {

// The statements on one such table. Each must be a string literal (the
// database caches statements by address); ?1 is the key, ?2 a time.
struct AttemptTable {
  const char* countSince;   // SELECT COUNT(*) ... WHERE key = ?1 AND at > ?2
  const char* pruneUntil;   // DELETE ... WHERE key = ?1 AND at <= ?2
  const char* record;       // INSERT ... (key, at) VALUES(?1, ?2)
};

// Whether key has fewer than `limit` attempts in the `window` seconds before
// now; inside a transaction or a read of the database.
bool attemptAllowedWithin(Database& database, const AttemptTable& table, const std::string& key, long long now,
                          long long window, int limit);

// Records an attempt of key at now unless key already has `limit` attempts
// in the `window` seconds before now; false then, and nothing is changed.
// Only inside a transaction of the database.
bool recordAttemptWithin(Database& database, const AttemptTable& table, const std::string& key, long long now,
                         long long window, int limit);

}  // namespace halvio_cloud
