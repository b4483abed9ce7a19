// Killing halvio-cloud in the middle of a stream of writes loses none that it
// had acknowledged, and its accounts and tokens survive the restart.
#include <gmock/gmock.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cloud/firebase_client.h"
#include "cloud_test.h"

namespace {

constexpr int writers = 3;
constexpr int killAfter = 60;     // acknowledged writes before the kill
constexpr int writeLimit = 5000;  // bound of each writer's loop

struct Acknowledged {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, int>> writes;  // path, sequence number
};

using DurabilityTest = CloudTest;

TEST_F(DurabilityTest, KillLosesNoAcknowledgedWrite) {
  std::vector<hv::FirebaseClient> clients(writers);
  for (auto& client : clients) client.ensureSignedIn();

  Acknowledged acknowledged;
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      auto& client = clients[static_cast<std::size_t>(w)];
      for (int i = 0; i < writeLimit; ++i) {
        const auto path = "devices/" + std::to_string(100000000 + w * 1000000 + i);
        try {
          client.createDocument(path, {{"ownerUid", hv::stringValue(client.uid)},
                                       {"sequence", {{"integerValue", std::to_string(i)}}}});
        } catch (const std::exception&) {
          return;  // the server is gone: this write was never acknowledged
        }
        std::lock_guard lock(acknowledged.mutex);
        acknowledged.writes.emplace_back(path, i);
        acknowledged.changed.notify_all();
      }
    });
  }
  {
    std::unique_lock lock(acknowledged.mutex);
    ASSERT_TRUE(acknowledged.changed.wait_for(lock, std::chrono::seconds(60),
                                              [&] { return acknowledged.writes.size() >= killAfter; }));
  }
  cloud().kill();
  for (auto& thread : threads) thread.join();
  std::vector<std::pair<std::string, int>> writes;
  {
    std::lock_guard lock(acknowledged.mutex);
    writes = acknowledged.writes;
  }
  ASSERT_GE(writes.size(), static_cast<std::size_t>(killAfter));

  cloud().start();
  // The clients keep their ID tokens: the account and the signing secret survived.
  auto& reader = clients[0];
  for (const auto& [path, sequence] : writes) {
    const auto fields = reader.getDocument(path);
    ASSERT_FALSE(fields.is_null()) << path << " was acknowledged and then lost";
    EXPECT_EQ(fields["sequence"]["integerValue"], std::to_string(sequence));
  }
  EXPECT_EQ(cloud().count("signUp"), 0);
  EXPECT_EQ(cloud().count("token"), 0);
  hv::FirebaseClient refreshed = clients[1];
  refreshed.expiry = 0;
  refreshed.ensureSignedIn();
  EXPECT_EQ(refreshed.uid, clients[1].uid);
}

}  // namespace
