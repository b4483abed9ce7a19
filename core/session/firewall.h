#pragma once
// Letting viewers in through the desktop firewall before the listener opens:
// the check, the user's question, the elevated set-up run and its work.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace hv {

enum class FirewallAnswer { no, yes, nobodyToAsk };
// Asks the host's user (title, text); installed by the desktop program. A
// program that cannot show the question (no display) answers nobodyToAsk.
using FirewallQuestion = std::function<FirewallAnswer(const std::string& title, const std::string& text)>;

// Makes sure viewers can reach the listener on this port, asking the user
// and running the elevated set-up when the firewall does not let them in;
// raises the user's text when it cannot. Without a question nobody says yes.
void ensureFirewall(std::int64_t port, const FirewallQuestion& question);
// Checks (create false) or puts in place (create true) the service that
// opens the port for this executable; true when it is in place at the end,
// or when no firewall runs. Never raises.
bool firewallRules(std::int64_t port, bool create);
// Protected folders have no counterpart here: always fine (0).
int folderAccess(bool add);
// The elevated set-up's work; 0 in place, 1 rules missing, 4 folder access failed.
int configureFirewall(std::int64_t port);

// The firewall service of one executable and port: "halvio-native-", the
// first 12 hexadecimal digits (lower case) of the SHA-256 of the path as
// UTF-16 little-endian, "-", the port.
std::string firewallServiceName(const std::filesystem::path& executable, std::int64_t port);

// How the elevated run is started. Tests put a program of their own in the
// place of pkexec, another executable in the place of this one, or a shorter wait.
struct FirewallElevation {
  std::string launcher = "pkexec";
  std::filesystem::path executable;  // empty: this process's own executable
  std::chrono::milliseconds wait{60'000};
};
void setFirewallElevation(FirewallElevation elevation);

}  // namespace hv
