// A real person signs in on the login page while sixteen other addresses
// guess passwords as fast as the back end answers them, two requests at a
// time each, or while a crowd of addresses each guess every two seconds: the
// back end runs as in production (each loopback address is a caller of its
// own), the person presses again a second after each "busy" answer, and the
// guesses the back end checks are counted per address against what its
// limits allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utilities.h"
#include "support/cloud_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kAddresses = 16;
constexpr int kThreadsEach = 2;
constexpr char kPersonAddress[] = "127.0.0.2";
constexpr char kProbeAddress[] = "127.0.0.3";
constexpr char kPassword[] = "gercek-parola-1234";
constexpr char kBusy[] = "Sunucu şu anda çok yoğun. Lütfen birkaç saniye sonra yeniden deneyin.";

std::string floodAddress(int index) { return "127.0.0." + std::to_string(10 + index); }

std::string lowerHex(int bytes) {
  std::string text = hv::randomHex(bytes);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The most passwords one address can have checked within `seconds`: ten at
// once, then one after each wait, which doubles from 1 s (the back end counts
// whole seconds, so each wait may end up to a second early); none after 25.
int mostChecksWithin(double seconds) {
  int checks = 10;
  double elapsed = 0;
  for (int failures = 10; failures < 25; ++failures) {
    const double wait = std::min(60.0, std::pow(2.0, std::min(failures - 10, 6)));
    if (elapsed + wait - 1 > seconds) break;
    elapsed += wait - 1;
    ++checks;
  }
  return checks;
}

class SignInFlood : public testing::Test {
 protected:
  static void SetUpTestSuite() { hv::test::isolateUserFolders(); }
  void SetUp() override { cloud_.start(); }

  hv::test::RawReply post(const std::string& source, const std::string& path, const nlohmann::json& body) {
    return hv::test::rawRequest("POST", cloud_.baseUrl() + path, body.dump(), cloud_.caFile(), {}, {}, source);
  }
  // A sign-in started from this address as the desktop program starts it.
  std::string startSignIn(const std::string& source) {
    const std::string nonce = lowerHex(32);
    const auto reply = post(source, "/functions/halvioLogin",
                            {{"data", {{"action", "start"}, {"nonce", nonce}, {"challenge", lowerHex(32)}}}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return nonce;
  }
  hv::test::RawReply complete(const std::string& source, const std::string& nonce, const std::string& email,
                              const std::string& password) {
    return post(source, "/login/complete",
                {{"nonce", nonce}, {"email", email}, {"password", password}, {"confirmed", true}});
  }

  // As in production: the callers are the addresses.
  hv::test::CloudServer cloud_{false};
};

TEST_F(SignInFlood, APersonSignsInBesideSixteenGuessingAddressesAndTheGuessesStayWithinTheLimits) {
  const std::string email = "gercek-" + lowerHex(4) + "@example.com";
  ASSERT_EQ(post(kPersonAddress, "/login/register", {{"email", email}, {"password", kPassword}, {"name", "Gerçek"}})
                .status,
            200);

  struct Answer {
    double at;  // seconds since the flood began
    int address;
    long status;
  };
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Answer> answers;
  std::vector<int> checked(kAddresses, 0);
  bool personDone = false;
  // A bound on the answers ends a flood whose person never gets an answer.
  const auto flooding = [&] {
    std::lock_guard guard(lock);
    return !personDone && answers.size() < 50'000;
  };

  // Each guessing thread has a sign-in of its own started, and guesses a new
  // e-mail each time, so only the per-address limits stand in its way.
  std::vector<std::string> nonces;
  for (int a = 0; a < kAddresses; ++a)
    for (int t = 0; t < kThreadsEach; ++t) nonces.push_back(startSignIn(floodAddress(a)));
  const auto begin = Clock::now();
  const auto since = [&] { return std::chrono::duration<double>(Clock::now() - begin).count(); };
  std::vector<std::thread> guessers;
  for (int i = 0; i < kAddresses * kThreadsEach; ++i)
    guessers.emplace_back([&, i] {
      const int address = i / kThreadsEach;
      while (flooding()) {
        const auto reply = complete(floodAddress(address), nonces[i], "yok-" + lowerHex(5) + "@example.com",
                                    "yanlis-parola");
        std::lock_guard guard(lock);
        answers.push_back({since(), address, reply.status});
        checked[address] += reply.status == 401;
        if (reply.status == 503) {
          EXPECT_EQ(nlohmann::json::parse(reply.body)["error"]["message"], kBusy);
        }
        changed.notify_all();
      }
    });
  // The public address lookup beside it, as every computer asks it.
  std::vector<long> lookups;
  std::thread prober([&] {
    while (flooding()) {
      lookups.push_back(hv::test::rawRequest("GET", cloud_.baseUrl() + "/ip?format=json", {}, cloud_.caFile(), {}, {},
                                             kProbeAddress)
                            .status);
      std::this_thread::sleep_for(100ms);
    }
  });

  // Once every flooding address has had its turn at the hashes (before that
  // the person waits for each address's first turn, as a sign-in waits for
  // another person's), the person signs in twice, one sign-in after the
  // other: presses, and presses again a second after each busy answer.
  {
    std::unique_lock wait(lock);
    changed.wait(wait, [&] {
      return std::count(checked.begin(), checked.end(), 0) == 0 || answers.size() >= 50'000;
    });
  }
  const double personFrom = since();
  std::vector<std::vector<long>> signIns;
  std::vector<double> signedInAt;
  for (int i = 0; i < 2; ++i) {
    const std::string nonce = startSignIn(kPersonAddress);
    auto& presses = signIns.emplace_back();
    while (presses.empty() || (presses.back() == 503 && presses.size() < 10)) {
      if (!presses.empty()) std::this_thread::sleep_for(1s);
      presses.push_back(complete(kPersonAddress, nonce, email, kPassword).status);
    }
    signedInAt.push_back(since());
  }
  {
    std::lock_guard guard(lock);
    personDone = true;
  }
  for (auto& guesser : guessers) guesser.join();
  prober.join();
  const double duration = since();

  for (const auto& presses : signIns) {
    EXPECT_EQ(presses.back(), 200);
    EXPECT_LE(presses.size(), 3u);
  }
  EXPECT_TRUE(std::all_of(lookups.begin(), lookups.end(), [](long status) { return status == 200; }));

  // The guessing rate: checked passwords per second of the flood, and per
  // address no more than the limits allow in the flood's time.
  std::map<long, int> statuses;
  std::vector<int> perAddress(kAddresses, 0);
  std::vector<int> perSecond(static_cast<std::size_t>(duration) + 1, 0);
  for (const Answer& answer : answers) {
    ++statuses[answer.status];
    if (answer.status != 401) continue;
    ++perAddress[answer.address];
    ++perSecond[static_cast<std::size_t>(answer.at)];
  }
  std::string rate, shares;
  for (int count : perSecond) rate += " " + std::to_string(count);
  for (int count : perAddress) shares += " " + std::to_string(count);
  std::printf("flood of %.1f s; the person began at %.1f s and signed in at %.1f s after %zu presses, then at %.1f s "
              "after %zu; guesses checked %d, refused by the limits %d, busy %d; checked per second:%s; checked per "
              "address:%s\n",
              duration, personFrom, signedInAt[0], signIns[0].size(), signedInAt[1], signIns[1].size(), statuses[401],
              statuses[429], statuses[503], rate.c_str(), shares.c_str());
  for (const auto& [status, count] : statuses)
    EXPECT_TRUE(status == 401 || status == 429 || status == 503) << status << " x" << count;
  for (int a = 0; a < kAddresses; ++a) EXPECT_LE(perAddress[a], mostChecksWithin(duration)) << floodAddress(a);
}

// A crowd of 150 addresses, each sending a wrong password about once every
// 2 s, more than the hashes can check: most of their tries are turned away
// as busy before any check, so none of them counts as guessing, and each
// asks no faster than a person who presses again. Beside it the person
// signs in three times, once every address has asked a few times and then
// once the crowd has gone round again after each sign-in; each sign-in is
// done within three presses.
TEST_F(SignInFlood, APersonSignsInBesideACrowdOfAddressesThatEachAskEveryTwoSeconds) {
  constexpr int kCrowd = 150;
  constexpr auto kPace = 2s;
  const auto crowdAddress = [](int index) { return "127.0.1." + std::to_string(10 + index); };
  const std::string email = "gercek-" + lowerHex(4) + "@example.com";
  ASSERT_EQ(post(kPersonAddress, "/login/register", {{"email", email}, {"password", kPassword}, {"name", "Gerçek"}})
                .status,
            200);
  std::vector<std::string> nonces;
  for (int a = 0; a < kCrowd; ++a) nonces.push_back(startSignIn(crowdAddress(a)));

  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> asked(kCrowd, 0), checked(kCrowd, 0);
  std::map<long, int> statuses;
  int busyWhilePressing = 0;
  bool pressing = false;
  bool personDone = false;
  const auto begin = Clock::now();
  std::vector<std::thread> crowd;
  for (int a = 0; a < kCrowd; ++a)
    crowd.emplace_back([&, a] {
      // The first tries spread over the first 2 s; each next one 2 s after the
      // last was sent, or at once when its answer came later. Bounded by the
      // number of tries, should the person never be answered.
      auto next = begin + std::chrono::duration_cast<Clock::duration>(kPace) * a / kCrowd;
      for (int tries = 0; tries < 200; ++tries) {
        {
          std::lock_guard guard(lock);
          if (personDone) return;
        }
        std::this_thread::sleep_until(next);
        next += kPace;
        const auto reply = complete(crowdAddress(a), nonces[a], "yok-" + lowerHex(5) + "@example.com", "yanlis-parola");
        std::lock_guard guard(lock);
        ++asked[a];
        ++statuses[reply.status];
        checked[a] += reply.status == 401;
        busyWhilePressing += pressing && reply.status == 503;
        changed.notify_all();
      }
    });
  // Until every address of the crowd has asked `times` times.
  const auto crowdHasAsked = [&](int times) {
    std::unique_lock wait(lock);
    changed.wait(wait, [&] { return *std::min_element(asked.begin(), asked.end()) >= times; });
  };

  std::vector<std::vector<long>> signIns;
  crowdHasAsked(3);
  for (int i = 0; i < 3; ++i) {
    const int round = [&] {
      std::lock_guard guard(lock);
      pressing = true;
      return *std::min_element(asked.begin(), asked.end());
    }();
    const std::string nonce = startSignIn(kPersonAddress);
    auto& presses = signIns.emplace_back();
    while (presses.empty() || (presses.back() == 503 && presses.size() < 10)) {
      if (!presses.empty()) std::this_thread::sleep_for(1s);
      presses.push_back(complete(kPersonAddress, nonce, email, kPassword).status);
    }
    {
      std::lock_guard guard(lock);
      pressing = false;
    }
    crowdHasAsked(round + 1);
  }
  const double duration = std::chrono::duration<double>(Clock::now() - begin).count();
  {
    std::lock_guard guard(lock);
    personDone = true;
  }
  for (auto& member : crowd) member.join();

  std::string pressed;
  for (const auto& presses : signIns) {
    pressed += " [";
    for (long status : presses) pressed += " " + std::to_string(status);
    pressed += " ]";
  }
  std::printf("crowd of %d addresses for %.1f s: checked %d, refused by the limits %d, busy %d (%d while the person "
              "pressed); the person's presses:%s\n",
              kCrowd, duration, statuses[401], statuses[429], statuses[503], busyWhilePressing, pressed.c_str());
  for (const auto& presses : signIns) {
    EXPECT_EQ(presses.back(), 200) << pressed;
    EXPECT_LE(presses.size(), 3u) << pressed;
  }
  // The crowd was more than the hashes could check, also while the person
  // pressed, and no address had more checked than its limits allow.
  EXPECT_GT(statuses[503], 0);
  for (const auto& [status, count] : statuses)
    EXPECT_TRUE(status == 401 || status == 429 || status == 503) << status << " x" << count;
  for (int a = 0; a < kCrowd; ++a) EXPECT_LE(checked[a], mostChecksWithin(duration)) << crowdAddress(a);
}

}  // namespace
