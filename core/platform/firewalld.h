#pragma once
// The desktop firewall as the core sees it: firewalld on the system bus,
// where one named service per executable and port stands for the program's
// inbound rules. Queries need no rights; defining and enabling a service is
// only done by the elevated set-up run.
#include <string>

namespace hv::platform {

enum class FirewallServiceState {
  noFirewall,  // no firewalld owns its name on the system bus: nothing to do
  missing,     // firewalld runs and knows no service of that name
  notInZone,   // the service is defined, the default zone does not list it at run time
  inZone,      // the default zone lists the service at run time
};

FirewallServiceState firewallServiceState(const std::string& service);

// Defines the service when it does not exist (the TCP port and UDP 1-65535)
// and lists it in the default zone permanently and at run time. True when the
// default zone lists it at run time afterwards; false on any failure.
bool openFirewallService(const std::string& service, int tcpPort);

}  // namespace hv::platform
