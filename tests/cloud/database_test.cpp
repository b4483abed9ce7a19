// The back end's database under concurrent request threads: transactions that
// come together share a commit, yet each one's changes are kept or undone on
// their own, and readers see only what was committed.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cloud/database.h"
#include "support/temp_folder.h"

namespace {

class DatabaseTest : public testing::Test {
 protected:
  void SetUp() override { database_.exec("CREATE TABLE IF NOT EXISTS rows(id TEXT PRIMARY KEY, value INTEGER)"); }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  long long count(const char* sql) {
    return database_.read([&] {
      auto statement = database_.prepare(sql);
      return statement.step() ? statement.integer(0) : -1;
    });
  }

  std::filesystem::path folder_ = hv::test::makeTempFolder("halvio-database-test");
  halvio_cloud::Database database_{folder_ / "state.sqlite"};
};

// Many threads at once, every third transaction failing after its insert:
// the others' rows are all there, the failed ones' rows none, and every
// answered transaction was committed (a new connection sees it).
TEST_F(DatabaseTest, ConcurrentTransactionsKeepOrUndoTheirOwnChanges) {
  constexpr int threads = 16, each = 40;
  std::atomic<int> failedSeen{0}, committed{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        const int n = t * each + i;
        try {
          const int value = database_.transaction([&] {
            database_.prepare("INSERT INTO rows(id, value) VALUES(?1, ?2)")
                .bind(1, "row" + std::to_string(n))
                .bind(2, static_cast<std::int64_t>(n))
                .run();
            if (n % 3 == 0) throw std::runtime_error("refused");
            return n;
          });
          EXPECT_EQ(value, n);
          ++committed;
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "refused");
          ++failedSeen;
        }
      }
    });
  for (auto& worker : workers) worker.join();
  const int total = threads * each;
  EXPECT_EQ(failedSeen.load(), (total + 2) / 3);
  EXPECT_EQ(committed.load(), total - failedSeen.load());
  EXPECT_EQ(count("SELECT COUNT(*) FROM rows"), committed.load());
  EXPECT_EQ(count("SELECT COUNT(*) FROM rows WHERE value % 3 = 0"), 0);
  // What was answered is in the file, for any other connection too.
  halvio_cloud::Database other(folder_ / "state.sqlite");
  EXPECT_EQ(other.read([&] {
    auto statement = other.prepare("SELECT COUNT(*) FROM rows");
    statement.step();
    return statement.integer(0);
  }),
            committed.load());
}

// A reader inside a snapshot sees one state throughout, while writers go on.
TEST_F(DatabaseTest, ASnapshotSeesOneCommittedState) {
  database_.transaction([&] {
    database_.prepare("INSERT INTO rows(id, value) VALUES('a', 1)").run();
  });
  std::atomic<bool> inside{false}, written{false};
  std::thread writer([&] {
    while (!inside.load()) std::this_thread::yield();
    database_.transaction([&] {
      database_.prepare("INSERT INTO rows(id, value) VALUES('b', 2)").run();
    });
    written.store(true);
  });
  const auto seen = database_.snapshot([&] {
    const auto rows = [&] {
      auto statement = database_.prepare("SELECT COUNT(*) FROM rows");
      statement.step();
      return statement.integer(0);
    };
    const auto first = rows();
    inside.store(true);
    // The writer does not wait for this reader.
    while (!written.load()) std::this_thread::yield();
    return std::pair(first, rows());
  });
  writer.join();
  EXPECT_EQ(seen.first, 1);
  EXPECT_EQ(seen.second, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rows"), 2);
}

}  // namespace
