#pragma once
// A cloud-mode sharing host in a process of its own
// (halvio-test-directory-host), driven through its command lines.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "google_users.h"
#include "support/child_process.h"
#include "support/loopback.h"

namespace hv::test {

using namespace std::chrono_literals;

// The host program, its account and its output.
class HostProcess {
 public:
  explicit HostProcess(int grant, std::vector<std::string> more = {})
      : process_(std::make_unique<hv::test::ChildProcess>("halvio-test-directory-host", arguments(grant, std::move(more)))) {
    process_->expect("READY");
  }
  ~HostProcess() {
    if (!killed_) {
      process_->writeLine("quit");
      if (!process_->readLine(20s)) process_->kill(SIGKILL);
      process_->kill(SIGKILL);
    }
    process_->wait();
  }
  void signIn(const hv::test::GoogleUser* user) {
    process_->writeLine(user ? "signin " + user->record().dump() : std::string("signout"));
    readUntil("SIGNED");
  }
  nlohmann::json command(const nlohmann::json& request) {
    process_->writeLine("command " + request.dump());
    return nlohmann::json::parse(readUntil("REPLY "));
  }
  nlohmann::json info() { return command({{"Kind", "info"}}); }
  // Starts sharing on a free port and waits until the directory carries it.
  void share() {
    const auto started = command({{"Kind", "start"}, {"Port", hv::test::freeLoopbackPort()}});
    ASSERT_FALSE(started.contains("Error")) << started.dump();
    ASSERT_EQ(command({{"Kind", "public"}}), (nlohmann::json{{"Address", "127.0.0.1"}}));
    ASSERT_TRUE(waitFor([&] { return info().value("DirectoryReady", false); })) << info().dump();
  }
  // Polls the host's status until `done` holds, for at most 30 s.
  template <class Done>
  bool waitFor(Done done) {
    for (int i = 0; i < 300; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  std::string deviceId() { return info().value("DeviceId", ""); }
  // From now on the host's user answers each question only when released.
  void holdApprovals() {
    process_->writeLine("hold");
    readUntil("HELD");
  }
  // Answers the open question (or the next one) with the host's grant.
  void releaseApproval() {
    process_->writeLine("release");
    readUntil("RELEASED");
  }
  // Before sharing starts: the host's limit for a connection's handshake
  // and first packet.
  void admissionLimit(std::chrono::milliseconds limit) {
    process_->writeLine("admission " + std::to_string(limit.count()));
    readUntil("ADMISSION");
  }
  void kill() {
    process_->kill(SIGKILL);
    killed_ = true;
  }
  // Lines seen so far that started with the prefix (the prefix removed).
  std::vector<std::string> seen(const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& line : lines_)
      if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
    return found;
  }
  // Reads lines until one starts with the prefix, for at most `timeout` in
  // all; its rest, or nothing once `gaveUp` holds (asked after every line
  // and at least once a second) or the time is up.
  template <class GaveUp>
  std::optional<std::string> readUntilOr(const std::string& prefix, GaveUp gaveUp, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!gaveUp() && std::chrono::steady_clock::now() < deadline) {
      const auto line = process_->readLine(1s);
      if (!line) continue;
      lines_.push_back(*line);
      if (line->starts_with(prefix)) return line->substr(prefix.size());
    }
    return std::nullopt;
  }
  // Reads lines until one starts with the prefix; its rest.
  std::string readUntil(const std::string& prefix, std::chrono::seconds timeout = 60s) {
    for (;;) {
      const auto line = process_->readLine(timeout);
      if (!line) throw std::runtime_error("halvio-test-directory-host said no " + prefix);
      lines_.push_back(*line);
      if (line->starts_with(prefix)) return line->substr(prefix.size());
    }
  }

 private:
  static std::vector<std::string> arguments(int grant, std::vector<std::string> more) {
    more.insert(more.begin(), std::to_string(grant));
    return more;
  }
  std::unique_ptr<hv::test::ChildProcess> process_;
  std::vector<std::string> lines_;
  bool killed_ = false;
};

}  // namespace hv::test
