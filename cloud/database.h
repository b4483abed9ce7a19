#pragma once
// The back end's durable state: one SQLite database in write-ahead-log mode
// with full synchronisation, so every change that was answered survives a
// crash or a kill. One connection serves all request threads, one at a time;
// long reads may take a read-only connection of their own instead.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace halvio_cloud {

// A cached prepared statement; reset when this handle goes out of scope.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  // Bytes that are no text (files): kept exactly, zero bytes and all.
  Statement& bindBlob(int index, std::span<const std::uint8_t> bytes);
  // True while a row is available.
  bool step();
  // Runs a statement that returns no rows.
  void run();
  std::string text(int column) const;
  std::int64_t integer(int column) const;
  // A BLOB column's bytes, valid until the next step() or the end of this handle.
  std::span<const std::uint8_t> blob(int column) const;

 private:
  sqlite3_stmt* statement_;
};

class Database {
 public:
  explicit Database(const std::filesystem::path& file);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs `work` inside BEGIN IMMEDIATE ... COMMIT with the database to itself;
  // an exception rolls everything back and travels on. The commit is on disk
  // before this returns, so it is safe to answer afterwards.
  template <class Work>
  auto transaction(Work&& work) -> decltype(work()) {
    std::lock_guard lock(mutex_);
    execLocked("BEGIN IMMEDIATE");
    try {
      if constexpr (std::is_void_v<decltype(work())>) {
        work();
        execLocked("COMMIT");
      } else {
        auto result = work();
        execLocked("COMMIT");
        return result;
      }
    } catch (...) {
      rollbackLocked();
      throw;
    }
  }

  // Runs `work` with the database to itself, without a transaction: for reads.
  template <class Work>
  auto read(Work&& work) -> decltype(work()) {
    std::lock_guard lock(mutex_);
    return work();
  }

  // Runs `work` in one read transaction on a read-only connection of its
  // own: it sees the last commit and holds no lock that writers or other
  // readers wait on, so long answers are built side by side. Not inside
  // transaction() or read().
  template <class Work>
  auto snapshot(Work&& work) -> decltype(work()) {
    const Snapshot held(*this);
    return work();
  }

  // Prepares (or reuses) a statement; only inside transaction(), read() or
  // snapshot().
  // `sql` must be a string literal: statements are cached by its address.
  Statement prepare(const char* sql);
  // Runs SQL without results; only inside transaction() or at start-up.
  void exec(const char* sql);

 private:
  struct Reader;
  // Takes a reader for this thread and begins its transaction; ends both.
  class Snapshot {
   public:
    explicit Snapshot(Database& database);
    ~Snapshot();
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

   private:
    Database& database_;
    Reader* reader_;
  };

  void execLocked(const char* sql);
  void rollbackLocked() noexcept;

  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
  // Read-only connections not in use; one is opened whenever none is free.
  std::mutex readersLock_;
  std::vector<Reader*> idleReaders_;
  std::vector<std::unique_ptr<Reader>> readers_;
  // The reader of the snapshot this thread is in, if any.
  static thread_local Reader* reading_;
};

}  // namespace halvio_cloud
