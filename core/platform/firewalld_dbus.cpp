// firewalld through sd-bus. Every call goes to the running daemon only:
// automatic bus activation is switched off, so a check never starts a
// firewall that the user has stopped.
#include <systemd/sd-bus.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/firewalld.h"

namespace hv::platform {
namespace {

// kName is both the well-known bus name that NameHasOwner checks and the destination of every
// firewalld call; kRuntime below carries the same text as an interface name.
constexpr const char* kName = "org.fedoraproject.FirewallD1";
constexpr const char* kPath = "/org/fedoraproject/FirewallD1";
// kPath with kRuntime and kRuntimeZone reach the running rule set, while kConfigPath with kConfig
// and kConfigZone reach the permanent configuration, and openFirewallService writes to both.
constexpr const char* kConfigPath = "/org/fedoraproject/FirewallD1/config";
constexpr const char* kRuntime = "org.fedoraproject.FirewallD1";
constexpr const char* kRuntimeZone = "org.fedoraproject.FirewallD1.zone";
constexpr const char* kConfig = "org.fedoraproject.FirewallD1.config";
constexpr const char* kConfigZone = "org.fedoraproject.FirewallD1.config.zone";
// firewalld answers most calls at once; a reload rebuilds the whole rule set.
constexpr std::uint64_t kCallTimeoutUs = 25'000'000;

// Owns one system-bus connection for a single query or change; a failed open leaves bus null,
// which operator bool reports so that callers return before making any call.
class Bus {
 public:
  Bus() {
    if (sd_bus_open_system(&bus) < 0) bus = nullptr;
  }
  // The sd-bus unref functions accept null, so a failed open needs no separate branch here.
  ~Bus() { sd_bus_flush_close_unref(bus); }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  explicit operator bool() const { return bus != nullptr; }

  // One method call; `append` adds the arguments, `read` takes the reply.
  // False when the call or either step fails.
  bool call(const char* destination, const char* path, const char* interface, const char* member,
            const std::function<int(sd_bus_message*)>& append, const std::function<int(sd_bus_message*)>& read) {
    sd_bus_message* request = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The && chain stops at the first failing step and skips the rest. An empty append or read
    // function is skipped, not treated as a failure.
    bool ok = sd_bus_message_new_method_call(bus, &request, destination, path, interface, member) >= 0 &&
              sd_bus_message_set_auto_start(request, 0) >= 0 && (!append || append(request) >= 0) &&
              sd_bus_call(bus, request, kCallTimeoutUs, &error, &reply) >= 0 && (!read || read(reply) >= 0);
    // Runs on every path; the error text is dropped, so callers only ever see false.
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(request);
    return ok;
  }

  // Asks the bus daemon, not firewalld, whether kName has an owner, so this check never goes to
  // firewalld itself.
  bool firewalldRuns() {
    int owned = 0;
    const bool ok = call(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kName); },
        [&](sd_bus_message* m) { return sd_bus_message_read(m, "b", &owned); });
    // Both the call and the reply must succeed, so a failed call counts as not running.
    return ok && owned;
  }

  // A reply of one string or object path (type "s" or "o").
  std::optional<std::string> text(const char* path, const char* interface, const char* member, const char* type,
                                   const std::function<int(sd_bus_message*)>& append = {}) {
    // If the read yields no pointer, value stays empty and the call still counts as successful.
    std::string value;
    const bool ok = call(kName, path, interface, member, append, [&](sd_bus_message* m) {
      const char* read = nullptr;
      const int r = sd_bus_message_read(m, type, &read);
      if (r >= 0 && read != nullptr) value = read;
      return r;
    });
    if (!ok) return std::nullopt;
    return value;
  }

  std::optional<std::vector<std::string>> texts(const char* path, const char* interface, const char* member) {
    std::vector<std::string> values;
    const bool ok = call(kName, path, interface, member, {}, [&](sd_bus_message* m) {
      char** read = nullptr;
      const int r = sd_bus_message_read_strv(m, &read);
      // read_strv hands over both the strings and the array, so each is freed after it is copied;
      // on failure read stays null and the loop does nothing.
      for (char** item = read; item != nullptr && *item != nullptr; ++item) {
        values.emplace_back(*item);
        free(*item);
      }
      free(read);
      return r;
    });
    if (!ok) return std::nullopt;
    return values;
  }

  // True only when the call succeeds and the reply is true, so a failed call reads the same as a
  // plain no.
  bool flag(const char* path, const char* interface, const char* member,
            const std::function<int(sd_bus_message*)>& append) {
    int value = 0;
    return call(kName, path, interface, member, append,
                [&](sd_bus_message* m) { return sd_bus_message_read(m, "b", &value); }) &&
           value;
  }

  std::optional<std::string> defaultZone() { return text(kPath, kRuntime, "getDefaultZone", "s"); }

  bool zoneListsAtRunTime(const std::string& zone, const std::string& service) {
    return flag(kPath, kRuntimeZone, "queryService",
                [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", zone.c_str(), service.c_str()); });
  }

  // Looks in the permanent configuration's service list; a list that cannot be fetched counts as
  // not defined.
  bool defined(const std::string& service) {
    const auto names = texts(kConfigPath, kConfig, "getServiceNames");
    return names && std::find(names->begin(), names->end(), service) != names->end();
  }

 private:
  sd_bus* bus = nullptr;
};

// The settings dictionary for addService2 has three entries, and its ports are the given TCP port
// plus the whole UDP range: for tcpPort 8080 the pairs are ("8080","tcp") and ("1-65535","udp").
int appendServiceSettings(sd_bus_message* m, int tcpPort) {
  const std::string port = std::to_string(tcpPort);
  return sd_bus_message_append(m, "a{sv}", 3,                                                  //
                               "short", "s", "Halvio",                                        //
                               "description", "s", "Halvio: viewers over TCP and WebRTC",     //
                               "ports", "a(ss)", 2, port.c_str(), "tcp", "1-65535", "udp");
}

}  // namespace

// The order of checks decides the answer: no daemon, then presence in the default zone at run
// time, then whether a definition exists. A failed default-zone lookup falls through to the
// definition check.
FirewallServiceState firewallServiceState(const std::string& service) {
  Bus bus;
  if (!bus || !bus.firewalldRuns()) return FirewallServiceState::noFirewall;
  const auto zone = bus.defaultZone();
  if (zone && bus.zoneListsAtRunTime(*zone, service)) return FirewallServiceState::inZone;
  return bus.defined(service) ? FirewallServiceState::notInZone : FirewallServiceState::missing;
}

// Defines the service when needed, adds it to the permanent default zone, then brings the running
// firewall into line; true only when the final run-time query finds the service in the zone.
bool openFirewallService(const std::string& service, int tcpPort) {
  Bus bus;
  if (!bus || !bus.firewalldRuns()) return false;
  const auto zone = bus.defaultZone();
  if (!zone) return false;
  const char* name = service.c_str();
  const auto withService = [name](sd_bus_message* m) { return sd_bus_message_append(m, "s", name); };

  // The reply to addService2 is not read; only whether the call succeeded matters.
  if (!bus.defined(service)) {
    const bool added = bus.call(kName, kConfigPath, kConfig, "addService2",
                                [&](sd_bus_message* m) {
                                  const int r = sd_bus_message_append(m, "s", name);
                                  return r < 0 ? r : appendServiceSettings(m, tcpPort);
                                },
                                {});
    if (!added) return false;
  }

  // The permanent zone is its own object, reached through the path that is looked up by the zone's
  // name.
  const auto zonePath = bus.text(kConfigPath, kConfig, "getZoneByName", "o",
                                 [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", zone->c_str()); });
  if (!zonePath) return false;
  // The zone is queried first, so addService is called only when the permanent zone lacks the
  // service; if neither step succeeds, the function gives up.
  if (!bus.flag(zonePath->c_str(), kConfigZone, "queryService", withService) &&
      !bus.call(kName, zonePath->c_str(), kConfigZone, "addService", withService, {}))
    return false;

  if (bus.zoneListsAtRunTime(*zone, service)) return true;
  const auto running = bus.texts(kPath, kRuntime, "listServices");
  // A service the running firewall already knows can join the zone directly, which avoids a reload
  // of the whole rule set. The result of either call is ignored here.
  if (running && std::find(running->begin(), running->end(), service) != running->end()) {
    bus.call(kName, kPath, kRuntimeZone, "addService",
             [&](sd_bus_message* m) { return sd_bus_message_append(m, "ssi", zone->c_str(), name, 0); }, {});
  } else {
    // A service defined just now exists only in the permanent configuration;
    // the run time learns it, and the zone's new entry, by a reload.
    bus.call(kName, kPath, kRuntime, "reload", {}, {});
  }
  // Whether addService or the reload worked is judged only by this query.
  return bus.zoneListsAtRunTime(*zone, service);
}

}  // namespace hv::platform
