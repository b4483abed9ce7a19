#pragma once
// A real firewalld for the firewall tests, where it can change nothing of the
// machine's own: the test process has moved into a network namespace of its
// own before any thread started (firewall_test_main), firewalld keeps its
// configuration in a fresh folder, and the system bus it sits on is a
// dbus-daemon of the test's own (DBUS_SYSTEM_BUS_ADDRESS). Both are ended by
// their pids.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace hv::test {

// The folder the test process keeps its bus socket in (set up by main).
std::filesystem::path sandboxFolder();

class FirewallSandbox {
 public:
  FirewallSandbox();
  ~FirewallSandbox();
  FirewallSandbox(const FirewallSandbox&) = delete;
  FirewallSandbox& operator=(const FirewallSandbox&) = delete;

  // Before startFirewalld: a service definition in firewalld's configuration,
  // optionally listed in the default zone.
  void defineService(const std::string& name, int tcpPort, const std::string& description, bool inZone);
  // Starts firewalld and waits until it answers as running.
  void startFirewalld();

  // firewalld's own configuration files.
  std::filesystem::path serviceFile(const std::string& name) const;
  std::string zoneFile() const;

 private:
  std::filesystem::path config;
  std::string zoneServices;
  pid_t bus = -1;
  pid_t firewalld = -1;
};

// A second network namespace joined to the test's by a veth pair: the test's
// side is 10.77.0.1, the other side 10.77.0.2. Ended by its pid.
class OtherNamespace {
 public:
  OtherNamespace();
  ~OtherNamespace();
  OtherNamespace(const OtherNamespace&) = delete;
  OtherNamespace& operator=(const OtherNamespace&) = delete;
  // Connects from the other namespace to the test's side; 0 when the
  // connection was made, else the errno of the failure.
  int connectBack(int port) const;

 private:
  pid_t holder = -1;
};

// Runs a program with an argument vector; its exit code (-1 when it did not
// start or end normally).
int runProgram(const std::vector<std::string>& arguments);

}  // namespace hv::test
