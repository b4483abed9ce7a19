/*
 * Wraps SQLite for the server. Writes go through one read-write connection, and each unit of work
 * gets a savepoint inside a shared batch transaction that commits once for up to 64 members. Reads
 * in a Snapshot use a pooled read-only connection, which is remembered per thread in reading_ so
 * that prepare sends their statements to it. Prepared statements are cached per connection, and a
 * Statement only borrows one, resetting it when it is destroyed.
 */
#include "database.h"

#include <stdexcept>

namespace halvio_cloud {
namespace {

// With no connection handle, the message ends in "?".
[[noreturn]] void fail(sqlite3* db, const char* what) {
  throw std::runtime_error(std::string("database: ") + what + ": " + (db ? sqlite3_errmsg(db) : "?"));
}

}  // namespace

// The statement belongs to the connection's cache and is not finalized here. Resetting it and
// clearing its bindings lets the next prepare of the same SQL start fresh.
Statement::~Statement() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end before the statement steps.
  if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    fail(sqlite3_db_handle(statement_), "bind");
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) fail(sqlite3_db_handle(statement_), "bind");
  return *this;
}

Statement& Statement::bindBlob(int index, std::span<const std::uint8_t> bytes) {
  // A non-null pointer even for no bytes, so an empty file is an empty BLOB, not NULL.
  static const std::uint8_t none = 0;
  if (sqlite3_bind_blob64(statement_, index, bytes.empty() ? &none : bytes.data(), bytes.size(), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    fail(sqlite3_db_handle(statement_), "bind");
  return *this;
}

bool Statement::step() {
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  // Any result other than a row or done, including a busy timeout, throws.
  fail(sqlite3_db_handle(statement_), "step");
}

// Steps until done and ignores any rows.
void Statement::run() {
  while (step()) {
  }
}

std::string Statement::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  // The byte count is read after the text, as SQLite requires. A NULL column comes back as an
  // empty string.
  const int length = sqlite3_column_bytes(statement_, column);
  return data ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::span<const std::uint8_t> Statement::blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  const int length = sqlite3_column_bytes(statement_, column);
  // The span points into SQLite's memory, so it is valid only until the next step or reset.
  return data ? std::span<const std::uint8_t>(data, static_cast<std::size_t>(length)) : std::span<const std::uint8_t>();
}

struct Database::Reader {
  explicit Reader(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      std::string message = db ? sqlite3_errmsg(db) : "out of memory";
      sqlite3_close(db);
      throw std::runtime_error("database: open for reading: " + message);
    }
    // A reader waits up to 5000 ms for a lock before giving up.
    sqlite3_busy_timeout(db, 5000);
  }
  ~Reader() {
    for (auto& [sql, statement] : statements) sqlite3_finalize(statement);
    sqlite3_close(db);
  }
  sqlite3* db = nullptr;
  // Statements are keyed by the address of the SQL text, not by its contents.
  std::unordered_map<const char*, sqlite3_stmt*> statements;
};

thread_local Database::Reader* Database::reading_ = nullptr;

Database::Snapshot::Snapshot(Database& database) : database_(database), reader_(nullptr) {
  // Inside another snapshot of this thread: that one's state is read.
  if (reading_ != nullptr) return;
  {
    std::lock_guard lock(database.readersLock_);
    if (!database.idleReaders_.empty()) {
      reader_ = database.idleReaders_.back();
      database.idleReaders_.pop_back();
    }
  }
  // With no idle reader, a new one is opened and kept in readers_ for the Database's lifetime.
  if (reader_ == nullptr) {
    auto reader = std::make_unique<Reader>(database.file_);
    reader_ = reader.get();
    std::lock_guard lock(database.readersLock_);
    database.readers_.push_back(std::move(reader));
  }
  // One transaction, so that the statements of one answer see one state.
  if (sqlite3_exec(reader_->db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // A constructor that throws runs no destructor, so the reader is put back in the pool here.
    std::lock_guard lock(database.readersLock_);
    database.idleReaders_.push_back(reader_);
    fail(reader_->db, "begin");
  }
  reading_ = reader_;
}

Database::Snapshot::~Snapshot() {
  // A nested snapshot opened nothing, so it leaves the outer one's state alone.
  if (reader_ == nullptr) return;
  reading_ = nullptr;
  sqlite3_exec(reader_->db, "COMMIT", nullptr, nullptr, nullptr);
  std::lock_guard lock(database_.readersLock_);
  database_.idleReaders_.push_back(reader_);
}

Database::Database(const std::filesystem::path& file) : file_(file) {
  // The connection is used by one thread at a time (our mutex), so SQLite's
  // own locking is not needed.
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("database: open: " + message);
  }
  // WAL lets readers keep their snapshot while the writer commits.
  exec("PRAGMA journal_mode=WAL");
  // FULL syncs the log at every commit: an answered write survives power loss
  // and SIGKILL alike.
  exec("PRAGMA synchronous=FULL");
  exec("PRAGMA foreign_keys=ON");
  exec("PRAGMA busy_timeout=5000");
}

Database::~Database() {
  // The readers' connections are closed before the main one.
  readers_.clear();
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close(db_);
}

Statement Database::prepare(const char* sql) {
  sqlite3* db = reading_ ? reading_->db : db_;
  auto& statements = reading_ ? reading_->statements : statements_;
  // operator[] inserts a null entry, which is removed again if prepare fails so that a later call
  // retries.
  auto& statement = statements[sql];
  if (statement == nullptr &&
      sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    statements.erase(sql);
    fail(db, "prepare");
  }
  return Statement(statement);
}

void Database::exec(const char* sql) { execLocked(sql); }

namespace {
// A batch is committed after this many transactions even while more come,
// so that a steady stream cannot hold the first ones' answers back.
constexpr int kBatchMembers = 64;
}  // namespace

std::shared_ptr<Database::Batch> Database::beginWorkLocked() {
  if (!batch_) {
    execLocked("BEGIN IMMEDIATE");
    batch_ = std::make_shared<Batch>();
  }
  ++batch_->members;
  // Without its savepoint the work cannot be undone alone: the batch is lost.
  if (sqlite3_exec(db_, "SAVEPOINT work", nullptr, nullptr, nullptr) != SQLITE_OK) batch_->broken = true;
  return batch_;
}

bool Database::endWorkLocked(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Batch>& batch, bool keep) {
  bool broken = batch->broken;
  if (!broken && keep) {
    broken = sqlite3_exec(db_, "RELEASE work", nullptr, nullptr, nullptr) != SQLITE_OK;
  } else if (!broken && (sqlite3_exec(db_, "ROLLBACK TO work", nullptr, nullptr, nullptr) != SQLITE_OK ||
                         sqlite3_exec(db_, "RELEASE work", nullptr, nullptr, nullptr) != SQLITE_OK)) {
    broken = true;
  }
  // A failed release leaves the whole batch in doubt: none of it is kept.
  if (broken || entering_.load() == 0 || batch->members >= kBatchMembers || sqlite3_get_autocommit(db_)) {
    batch->committed = !broken && !sqlite3_get_autocommit(db_) &&
                       sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!batch->committed) rollbackLocked();
    batch->done = true;
    batch_.reset();
    committed_.notify_all();
  } else {
    committed_.wait(lock, [&] { return batch->done; });
  }
  // Every member learns the shared result, so kept work is still lost when another member broke
  // the batch.
  return batch->committed;
}

void Database::execLocked(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "?";
    sqlite3_free(message);
    throw std::runtime_error(std::string("database: ") + text);
  }
}

void Database::rollbackLocked() noexcept {
  // ROLLBACK runs only when a transaction is open, because outside one it would report an error.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace halvio_cloud
