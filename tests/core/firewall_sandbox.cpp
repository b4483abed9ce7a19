/*
 * Builds an isolated firewalld for the tests. sandboxFolder takes the working folder from the
 * socket path in DBUS_SYSTEM_BUS_ADDRESS. The FirewallSandbox constructor writes a fresh firewalld
 * configuration and a permissive bus configuration there, then starts a dbus-daemon on that
 * socket. startFirewalld later starts firewalld against that configuration and polls its state
 * property over the bus until it reads RUNNING, so services must be defined before that call.
 * OtherNamespace keeps a sleeping process in a new network namespace, links it to the test's
 * namespace with a veth pair, and connectBack connects from inside it.
 */
#include "firewall_sandbox.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/child_process.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

// Bounded polling for a condition that other processes bring about.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::seconds limit) {
  // The steady clock keeps changes to wall time from stretching or cutting the wait, and the 20 ms
  // sleep means a condition met late is seen within about that long.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last check after the deadline, so a condition that became true during the final sleep
  // still counts.
  return condition();
}

// Stops a child that may ignore SIGTERM: after 20 s without exit it is killed hard and reaped. The
// pid is set to -1, so a second call, such as the one from a destructor, does nothing.
void endChild(pid_t& child) {
  if (child <= 0) return;
  ::kill(child, SIGTERM);
  if (!hv::platform::waitForChild(child, 20s)) {
    ::kill(child, SIGKILL);
    hv::platform::waitForChild(child, 20s);
  }
  child = -1;
}

std::string firewalldState() {
  sd_bus* bus = nullptr;
  // sd_bus_open_system follows DBUS_SYSTEM_BUS_ADDRESS, so this asks the test's daemon. Any
  // failure gives an empty string, which the poll in startFirewalld treats as not yet running and
  // retries.
  if (sd_bus_open_system(&bus) < 0) return {};
  char* state = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::string text;
  if (sd_bus_get_property_string(bus, "org.fedoraproject.FirewallD1", "/org/fedoraproject/FirewallD1",
                                 "org.fedoraproject.FirewallD1", "state", &error, &state) >= 0 &&
      state != nullptr)
    text = state;
  // free on a null pointer does nothing, so state is released on both the success and the failure
  // path.
  free(state);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return text;
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The stream is checked after the write, so a failed open and a failed write both throw.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  // A file that cannot be opened gives back empty text and raises no error.
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::filesystem::path sandboxFolder() {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::string text = address ? address : "";
  const std::string prefix = "unix:path=";
  // rfind at position 0 is a prefix test. For example, unix:path=/tmp/x/bus gives /tmp/x, while an
  // unset variable or any other address form throws.
  if (text.rfind(prefix, 0) != 0) throw std::runtime_error("the test's own system bus is not set up");
  return std::filesystem::path(text.substr(prefix.size())).parent_path();
}

int runProgram(const std::vector<std::string>& arguments) {
  const auto child = hv::platform::startProgram(arguments);
  if (!child) return -1;
  const auto status = hv::platform::waitForChild(*child, 60s);
  // A run that outlasts 60 s is killed and reaped before -1 is returned, so no stray process
  // outlives the call.
  if (!status) {
    ::kill(*child, SIGKILL);
    hv::platform::waitForChild(*child, 20s);
    return -1;
  }
  // A death by signal, such as SIGKILL, is not WIFEXITED and gives -1, the same as a failed start.
  return *status >= 0 && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

FirewallSandbox::FirewallSandbox() {
  const auto folder = sandboxFolder();
  config = folder / "firewalld";
  // Wiping the folder first means files left by an earlier run cannot change what firewalld loads.
  std::filesystem::remove_all(config);
  std::filesystem::create_directories(config / "services");
  std::filesystem::create_directories(config / "zones");
  writeFile(config / "firewalld.conf",
            "DefaultZone=public\nCleanupOnExit=yes\nCleanupModulesOnExit=no\nLockdown=no\nIPv6_rpfilter=yes\n"
            "IndividualCalls=no\nLogDenied=off\nFirewallBackend=nftables\nFlushAllOnReload=yes\n");
  // The policy lets any user connect, own any name and send or receive every message type, so
  // firewalld can claim its name and the test can call it.
  writeFile(folder / "bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>\n"
            "  <type>system</type>\n  <listen>unix:path=" +
                (folder / "bus").string() +
                "</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
                "    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
                "    <allow send_type=\"method_call\"/>\n    <allow send_type=\"signal\"/>\n"
                "    <allow send_type=\"method_return\"/>\n    <allow send_type=\"error\"/>\n"
                "    <allow receive_type=\"method_call\"/>\n    <allow receive_type=\"signal\"/>\n"
                "    <allow receive_type=\"method_return\"/>\n    <allow receive_type=\"error\"/>\n"
                "  </policy>\n</busconfig>\n");
  // A socket file left from an earlier run would make the existence poll below succeed before the
  // new daemon is listening.
  std::filesystem::remove(folder / "bus");
  const auto started = hv::platform::startProgram(
      {"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + (folder / "bus.conf").string()});
  if (!started) throw std::runtime_error("dbus-daemon did not start");
  bus = *started;
  // The socket file appearing is taken as the sign the daemon is ready, so firewalld is not
  // started before the bus can be reached.
  if (!waitFor([&] { return std::filesystem::exists(folder / "bus"); }, 30s)) {
    // bus is already set, so it is ended here. The constructor throws, and the destructor never
    // runs for this object.
    endChild(bus);
    throw std::runtime_error("dbus-daemon did not open its socket");
  }
}

// Ends in the reverse order of start: firewalld before the bus it is attached to.
FirewallSandbox::~FirewallSandbox() {
  endChild(firewalld);
  endChild(bus);
}

void FirewallSandbox::defineService(const std::string& name, int tcpPort, const std::string& description,
                                    bool inZone) {
  // Each service opens the given TCP port plus the whole UDP range. The description is pasted in
  // as it is, so it has to be plain XML text.
  writeFile(serviceFile(name), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<service>\n  <short>Halvio</short>\n"
                               "  <description>" + description + "</description>\n  <port port=\"" +
                                   std::to_string(tcpPort) +
                                   "\" protocol=\"tcp\"/>\n  <port port=\"1-65535\" protocol=\"udp\"/>\n</service>\n");
  // Listed names only reach firewalld through the zone file that startFirewalld writes, so later
  // calls do not change the running zone.
  if (inZone) zoneServices += "  <service name=\"" + name + "\"/>\n";
}

void FirewallSandbox::startFirewalld() {
  // With nothing listed, no zone file is written here. A written zone always keeps ssh next to the
  // listed services.
  if (!zoneServices.empty())
    writeFile(config / "zones" / "public.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<zone>\n  <short>Public</short>\n"
              "  <service name=\"ssh\"/>\n" + zoneServices + "</zone>\n");
  const auto started = hv::platform::startProgram({"firewalld", "--nofork", "--nopid", "--system-config",
                                                   config.string(), "--log-target", "file", "--log-file",
                                                   (config / "firewalld.log").string()});
  if (!started) throw std::runtime_error("firewalld did not start");
  firewalld = *started;
  // Polls for up to 120 s. On timeout, firewalld's log goes into the message, and the process is
  // left for the destructor to end.
  if (!waitFor([] { return firewalldState() == "RUNNING"; }, 120s))
    throw std::runtime_error("firewalld did not come up: " + readFile(config / "firewalld.log"));
}

std::filesystem::path FirewallSandbox::serviceFile(const std::string& name) const {
  return config / "services" / (name + ".xml");
}

std::string FirewallSandbox::zoneFile() const { return readFile(config / "zones" / "public.xml"); }

OtherNamespace::OtherNamespace() {
  // The sleep's pid is the handle to the new namespace for as long as it lives, up to 600 s.
  const auto started = hv::platform::startProgram({"unshare", "--net", "sleep", "600"});
  if (!started) throw std::runtime_error("unshare did not start");
  holder = *started;
  const auto own = std::filesystem::read_symlink("/proc/self/ns/net");
  const std::string theirs = "/proc/" + std::to_string(holder) + "/ns/net";
  // unshare switches namespaces before it runs sleep.
  if (!waitFor(
          [&] {
            std::error_code error;
            const auto link = std::filesystem::read_symlink(theirs, error);
            // Comparing the link with this process's own tells a finished switch from the moment
            // before it. A read error, such as the proc entry not existing yet, just retries.
            return !error && link != own;
          },
          30s))
    throw std::runtime_error("the other namespace did not appear");
  const std::string pid = std::to_string(holder);
  const std::string enter = "--net=" + theirs;
  // The pair is created here and its peer moved into the holder's namespace by pid, so the
  // far-side steps have to go through nsenter and come after that move.
  const std::vector<std::vector<std::string>> steps = {
      {"ip", "link", "set", "lo", "up"},
      {"ip", "link", "add", "hvfw0", "type", "veth", "peer", "name", "hvfw1", "netns", pid},
      {"ip", "addr", "add", "10.77.0.1/24", "dev", "hvfw0"},
      {"ip", "link", "set", "hvfw0", "up"},
      {"nsenter", enter, "ip", "addr", "add", "10.77.0.2/24", "dev", "hvfw1"},
      {"nsenter", enter, "ip", "link", "set", "hvfw1", "up"},
      {"nsenter", enter, "ip", "link", "set", "lo", "up"}};
  // Any nonzero result, including -1 from runProgram, stops set-up. The message names the first
  // two arguments, for example "ip link" or "nsenter --net=...".
  for (const auto& step : steps)
    if (runProgram(step) != 0) throw std::runtime_error("network set-up failed at " + step[0] + " " + step[1]);
}

OtherNamespace::~OtherNamespace() { endChild(holder); }

int OtherNamespace::connectBack(int port) const {
  // result is written only by the thread and read after join, so it needs no lock.
  int result = -1;
  // Only this thread joins the other namespace; the test's stay where they are.
  std::thread([&] {
    const int ns = ::open(("/proc/" + std::to_string(holder) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    // The errno from a failed open or setns is returned like a connection failure.
    if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
      result = errno;
      if (ns >= 0) ::close(ns);
      return;
    }
    ::close(ns);
    // Non-blocking, so the wait is bounded by the poll below rather than by the kernel's own
    // connect timeout.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "10.77.0.1", &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      result = 0;
    } else if (errno != EINPROGRESS) {
      result = errno;
    } else {
      pollfd entry{fd, POLLOUT, 0};
      // A firewall's reject and a listener's accept both answer at once;
      // the limit only bounds a dropped packet.
      if (::poll(&entry, 1, 30000) != 1) {
        // No answer within 30 s is reported as ETIMEDOUT; a poll error lands here too.
        result = ETIMEDOUT;
      } else {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        result = error;
      }
    }
    ::close(fd);
  }).join();
  return result;
}

}  // namespace hv::test
