// The core binds libcurl at its first HTTPS request. Many requests that start
// at once, all of them the first of the process, must each be sent once and
// answered, none failing or racing the binding. Kept in an executable of its
// own: any earlier request in the process would have bound libcurl already.
// (The test support links libcurl itself, so the library is mapped already;
// what the threads race for is the core's table and libcurl's global set-up.)
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "cloud/https_json.h"
#include "cloud_test.h"

namespace {

TEST_F(CloudTest, TheFirstRequestsStartedAtOnceAreEachAnswered) {
  constexpr int kRequests = 8;
  const std::string url = "https://" + cloud().config()["hosts"]["functions"].get<std::string>() + "/testEcho";
  std::latch start(kRequests);
  std::atomic<int> answered{0};
  std::vector<std::string> failures(kRequests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        const nlohmann::json data = {{"caller", i}};
        const auto reply = hv::httpsJson("POST", url, nlohmann::json{{"data", data}}, {});
        if (reply["result"]["data"] == data) answered.fetch_add(1);
      } catch (const std::exception& error) {
        failures[i] = error.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(answered.load(), kRequests);
  EXPECT_EQ(cloud().count("total"), kRequests);
}

}  // namespace
