#pragma once
// halvio-test-network-peer inside a namespace, driven by its lines; every
// line it wrote is kept, so the events of a connect can be read afterwards.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"

namespace hv::test {

class NatPeer {
 public:
  // The whole command line (NatLab::inside); waits for READY.
  explicit NatPeer(const std::vector<std::string>& commandLine);
  // Asks the program to quit, killing it by its pid when it does not.
  ~NatPeer();
  NatPeer(const NatPeer&) = delete;
  NatPeer& operator=(const NatPeer&) = delete;

  void writeLine(const std::string& line) { process_->writeLine(line); }
  void signIn(const nlohmann::json& record);
  // "<verb><json>" and the REPLY that answers it.
  nlohmann::json command(const nlohmann::json& request, const std::string& verb = "command ",
                         std::chrono::seconds timeout = std::chrono::seconds(60));
  // Reads until a line starts with prefix; its rest. Throws after the timeout.
  std::string readUntil(const std::string& prefix, std::chrono::seconds timeout = std::chrono::seconds(60));
  // Reads until a line starts with one of the prefixes; the whole line.
  std::string readUntilAny(const std::vector<std::string>& prefixes, std::chrono::seconds timeout);
  // The "Text" of every event of that kind so far.
  std::vector<std::string> eventTexts(const std::string& kind) const;
  std::vector<std::string> statuses() const { return eventTexts("status"); }
  std::vector<std::string> errors() const { return eventTexts("error"); }
  // Every event line so far (for the report of a failed check).
  std::vector<std::string> events() const;
  // Milliseconds from the connect's start to the latest status holding text; 0 when none.
  double statusAtMs(const std::string& text) const;
  // Every status so far with its time since its connect's start (ms).
  std::vector<std::pair<double, std::string>> statusTimes() const;
  // Polls until done holds, for at most 60 s.
  template <class Done>
  bool waitFor(Done done) {
    for (int i = 0; i < 600; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::vector<std::string> lines_;
};

}  // namespace hv::test
