/*
 * Drives the peer process by lines: commands are written to it, and every line read while waiting
 * for a prefix is appended to lines_. Status times and events can therefore be queried after a
 * connect.
 */
#include "network/nat_peer.h"

#include <csignal>
#include <stdexcept>

namespace hv::test {

NatPeer::NatPeer(const std::vector<std::string>& commandLine)
    : process_(std::make_unique<ChildProcess>(commandLine.front(),
                                              std::vector<std::string>(commandLine.begin() + 1, commandLine.end()))) {
  readUntil("READY");
}

NatPeer::~NatPeer() {
  process_->writeLine("quit");
  // Lines are drained until BYE or 20 s without output, so a hung peer cannot stall teardown; the
  // kill below ends it either way.
  for (;;) {
    const auto line = process_->readLine(std::chrono::seconds(20));
    if (!line || *line == "BYE") break;
  }
  process_->kill(SIGKILL);
  process_->wait();
}

void NatPeer::signIn(const nlohmann::json& record) {
  writeLine("signin " + record.dump());
  readUntil("SIGNED");
}

nlohmann::json NatPeer::command(const nlohmann::json& request, const std::string& verb, std::chrono::seconds timeout) {
  writeLine(verb + request.dump());
  return nlohmann::json::parse(readUntil("REPLY ", timeout));
}

std::string NatPeer::readUntil(const std::string& prefix, std::chrono::seconds timeout) {
  return readUntilAny({prefix}, timeout).substr(prefix.size());
}

std::string NatPeer::readUntilAny(const std::vector<std::string>& prefixes, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // When the deadline has passed, no read is tried and the error below is thrown.
    const auto line = left.count() > 0 ? process_->readLine(left) : std::nullopt;
    if (!line) throw std::runtime_error("halvio-test-network-peer said none of " + prefixes.front() + "...");
    // Unmatched lines are kept too, so eventTexts and statusTimes still see them.
    lines_.push_back(*line);
    for (const auto& prefix : prefixes)
      if (line->starts_with(prefix)) return *line;
  }
}

std::vector<std::string> NatPeer::eventTexts(const std::string& kind) const {
  std::vector<std::string> texts;
  for (const auto& line : lines_) {
    if (!line.starts_with("EVENT ")) continue;
    // Parsing without exceptions: a malformed event line is skipped by the is_object check.
    const auto event = nlohmann::json::parse(line.substr(6), nullptr, false);
    if (event.is_object() && event.value("Kind", "") == kind) texts.push_back(event.value("Text", ""));
  }
  return texts;
}

std::vector<std::string> NatPeer::events() const {
  std::vector<std::string> found;
  for (const auto& line : lines_)
    if (line.starts_with("EVENT ")) found.push_back(line.substr(6));
  return found;
}

double NatPeer::statusAtMs(const std::string& text) const {
  // Searched from the end, so the latest match wins; "STATUS-AT 1500 joined" gives 1.5.
  for (auto line = lines_.rbegin(); line != lines_.rend(); ++line)
    if (line->starts_with("STATUS-AT ") && line->find(text) != std::string::npos) return std::stod(line->substr(10)) / 1000;
  return 0;
}

std::vector<std::pair<double, std::string>> NatPeer::statusTimes() const {
  std::vector<std::pair<double, std::string>> times;
  for (const auto& line : lines_) {
    if (!line.starts_with("STATUS-AT ")) continue;
    // The number runs from column 10 to the next blank; the text after it is empty when no blank
    // follows.
    const auto blank = line.find(' ', 10);
    times.emplace_back(std::stod(line.substr(10)) / 1000, blank == std::string::npos ? "" : line.substr(blank + 1));
  }
  return times;
}

}  // namespace hv::test
