#pragma once
// The back end's durable state: one SQLite database in write-ahead-log mode
// with full synchronisation, so every change that was answered survives a
// crash or a kill. One connection serves all request threads, one at a time;
// long reads may take a read-only connection of their own instead.
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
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

  // Runs `work` with the database to itself, in a transaction; an exception
  // rolls its changes back and travels on. The commit is on disk before this
  // returns, so it is safe to answer afterwards. Transactions that come while
  // one is running share its commit (one sync of the log for all), each in
  // a savepoint of its own.
  template <class Work>
  auto transaction(Work&& work) -> decltype(work()) {
    using Result = decltype(work());
    ++entering_;
    std::unique_lock lock(mutex_);
    --entering_;
    const auto batch = beginWorkLocked();
    std::exception_ptr failure =
        batch->broken ? std::make_exception_ptr(std::runtime_error("database: savepoint failed")) : nullptr;
    std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> result;
    if (!failure) try {
        if constexpr (std::is_void_v<Result>) {
          work();
          result.emplace(true);
        } else {
          result.emplace(work());
        }
      } catch (...) {
        failure = std::current_exception();
      }
    const bool committed = endWorkLocked(lock, batch, failure == nullptr);
    if (failure) std::rethrow_exception(failure);
    if (!committed) throw std::runtime_error("database: commit failed");
    if constexpr (!std::is_void_v<Result>) return std::move(*result);
  }

  // Runs `work` on the last committed state, without a transaction of its
  // own making: for reads (on a read-only connection, as snapshot()).
  template <class Work>
  auto read(Work&& work) -> decltype(work()) {
    return snapshot(std::forward<Work>(work));
  }

  // Runs `work` in one read transaction on a read-only connection of its
  // own: it sees the last commit and holds no lock that writers or other
  // readers wait on, so long answers are built side by side. Not inside
  // transaction().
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

  // Transactions whose changes are written by one commit.
  struct Batch {
    bool broken = false;  // a savepoint failed: nothing of the batch is kept
    bool done = false;
    bool committed = false;
    int members = 0;
  };
  // Joins the open batch (or opens one) and starts a savepoint for one work.
  std::shared_ptr<Batch> beginWorkLocked();
  // Keeps or undoes the work's changes, then commits the batch when no other
  // transaction is about to join it, or waits for the one that will. True
  // when the batch was committed.
  bool endWorkLocked(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Batch>& batch, bool keep);
  void execLocked(const char* sql);
  void rollbackLocked() noexcept;

  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
  // Transactions waiting for the connection; the open batch, if any.
  std::atomic<int> entering_{0};
  std::shared_ptr<Batch> batch_;
  std::condition_variable committed_;
  // Read-only connections not in use; one is opened whenever none is free.
  std::mutex readersLock_;
  std::vector<Reader*> idleReaders_;
  std::vector<std::unique_ptr<Reader>> readers_;
  // The reader of the snapshot this thread is in, if any.
  static thread_local Reader* reading_;
};

}  // namespace halvio_cloud
