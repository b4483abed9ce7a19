#include "network/nat_lab.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include "support/child_process.h"

namespace hv::test {
namespace {

constexpr const char* kIp = "/usr/sbin/ip";
constexpr const char* kPrefix = "hv40-";

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs a program with a plain environment; its exit status and its output.
std::pair<int, std::string> execute(const std::vector<std::string>& argv) {
  const std::string log = "/tmp/" + std::string(kPrefix) + std::to_string(::getpid()) + "-command.log";
  const pid_t pid = spawnProgram(argv.front(), {argv.begin() + 1, argv.end()},
                                 {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, log, log);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::string output = readAll(log);
  ::unlink(log.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, output};
}

void mustRun(const std::vector<std::string>& argv) {
  const auto [code, output] = execute(argv);
  if (code != 0) {
    std::string line;
    for (const auto& part : argv) line += part + " ";
    throw std::runtime_error(line + "failed (" + std::to_string(code) + "): " + output);
  }
}

// Removes one of the lab's namespaces. Whatever still runs inside it was
// started there by a lab (a back end or STUN server of a test process that
// was killed): it is ended by its pid first, or it would keep the namespace.
void removeSpace(const std::string& name) {
  const auto [code, pids] = execute({kIp, "netns", "pids", name});
  if (code == 0) {
    std::size_t at = 0;
    while (at < pids.size()) {
      const pid_t pid = static_cast<pid_t>(std::atol(pids.c_str() + at));
      if (pid > 0) ::kill(pid, SIGKILL);
      at = pids.find('\n', at);
      if (at == std::string::npos) break;
      ++at;
    }
  }
  execute({kIp, "netns", "delete", name});
}

// Namespaces of this lab's kind left by test processes that are gone.
void removeLeftovers() {
  DIR* folder = ::opendir("/run/netns");
  if (!folder) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (!name.starts_with(kPrefix)) continue;
    const auto dash = name.rfind('-');
    const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + dash + 1));
    if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) stale.push_back(name);
  }
  ::closedir(folder);
  for (const auto& name : stale) removeSpace(name);
}

}  // namespace

std::string NatLab::unavailable() {
  if (::geteuid() != 0) return "network namespaces need root";
  if (::access(kIp, X_OK) != 0) return "no ip (iproute2)";
  if (::access("/usr/sbin/iptables", X_OK) != 0) return "no iptables";
  const std::string probe = std::string(kPrefix) + "probe-" + std::to_string(::getpid());
  const auto [code, output] = execute({kIp, "netns", "add", probe});
  if (code != 0) return "ip netns add is not permitted here: " + output;
  execute({kIp, "netns", "delete", probe});
  return {};
}

NatLab::NatLab() : suffix_(std::to_string(::getpid())) {
  removeLeftovers();
  for (const char* role : {"pub", "r1", "r2", "h1", "h2"}) names_.push_back(kPrefix + std::string(role) + "-" + suffix_);
  try {
    build();
  } catch (...) {
    removeAll();
    throw;
  }
}

NatLab::~NatLab() {
  leave();
  removeAll();
}

void NatLab::removeAll() {
  // Links go with their namespaces.
  for (const auto& name : names_) removeSpace(name);
}

std::vector<std::string> NatLab::inside(const std::string& space, const std::vector<std::string>& argv,
                                        const std::vector<std::string>& environment) {
  std::vector<std::string> line = {kIp, "netns", "exec", space, "/usr/bin/env"};
  line.insert(line.end(), environment.begin(), environment.end());
  line.insert(line.end(), argv.begin(), argv.end());
  return line;
}

void NatLab::run(const std::string& space, const std::vector<std::string>& argv) const {
  mustRun(inside(space, argv));
}

void NatLab::build() {
  const auto& pub = names_[0];
  for (const auto& name : names_) {
    mustRun({kIp, "netns", "add", name});
    mustRun({kIp, "-n", name, "link", "set", "lo", "up"});
  }
  mustRun({kIp, "-n", pub, "address", "add", std::string(kServiceA) + "/32", "dev", "lo"});
  mustRun({kIp, "-n", pub, "address", "add", std::string(kServiceB) + "/32", "dev", "lo"});
  run(pub, {"sysctl", "-qw", "net.ipv4.ip_forward=1"});
  for (int home = 1; home <= 2; ++home) {
    const std::string n = std::to_string(home);
    const auto& router = names_[home];
    const auto& house = names_[home + 2];
    // Link names: o = the public side's end, u = the router's uplink,
    // l = the router's home side, e = the home computer's.
    const std::string o = "o" + n + "-" + suffix_, u = "u" + n + "-" + suffix_;
    const std::string l = "l" + n + "-" + suffix_, e = "e" + n + "-" + suffix_;
    mustRun({kIp, "link", "add", o, "netns", pub, "type", "veth", "peer", "name", u, "netns", router});
    mustRun({kIp, "link", "add", l, "netns", router, "type", "veth", "peer", "name", e, "netns", house});
    mustRun({kIp, "-n", pub, "address", "add", "198.18." + n + ".1/24", "dev", o});
    mustRun({kIp, "-n", router, "address", "add", "198.18." + n + ".2/24", "dev", u});
    mustRun({kIp, "-n", router, "address", "add", "10." + n + ".0.1/24", "dev", l});
    mustRun({kIp, "-n", house, "address", "add", "10." + n + ".0.2/24", "dev", e});
    for (const auto& [space, link] : {std::pair{pub, o}, std::pair{router, u}, std::pair{router, l}, std::pair{house, e}})
      mustRun({kIp, "-n", space, "link", "set", link, "up"});
    mustRun({kIp, "-n", router, "route", "add", "default", "via", "198.18." + n + ".1"});
    mustRun({kIp, "-n", house, "route", "add", "default", "via", "10." + n + ".0.1"});
    run(router, {"sysctl", "-qw", "net.ipv4.ip_forward=1"});
    // A home router: everything out under its one public address, nothing
    // in that the home did not start. Unasked packets are dropped silently,
    // to the router itself too: answering them (or keeping their connection
    // track) would take the port the home's own packets are mapped to, and
    // the NAT would no longer keep a home's port the same towards every peer.
    run(router, {"iptables", "-t", "nat", "-A", "POSTROUTING", "-o", u, "-j", "MASQUERADE"});
    for (const char* chain : {"FORWARD", "INPUT"}) {
      run(router, {"iptables", "-A", chain, "-i", u, "-m", "conntrack", "--ctstate", "ESTABLISHED,RELATED", "-j",
                   "ACCEPT"});
      run(router, {"iptables", "-A", chain, "-i", u, "-j", "DROP"});
    }
  }
}

void NatLab::enter(const std::string& space) {
  if (original_ < 0) original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int target = ::open(("/run/netns/" + space).c_str(), O_RDONLY | O_CLOEXEC);
  if (target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
    const std::string why = std::strerror(errno);
    if (target >= 0) ::close(target);
    throw std::runtime_error("cannot enter " + space + ": " + why);
  }
  ::close(target);
}

void NatLab::leave() {
  if (original_ < 0) return;
  ::setns(original_, CLONE_NEWNET);
  ::close(original_);
  original_ = -1;
}

std::string stunMappedAddress(const std::string& address, int port, int timeoutMs) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &server.sin_addr);
  unsigned char request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
  std::random_device random;
  for (int i = 8; i < 20; ++i) request[i] = static_cast<unsigned char>(random());
  std::string mapped;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (mapped.empty() && std::chrono::steady_clock::now() < deadline) {
    ::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 200) <= 0) continue;
    unsigned char answer[512];
    const ssize_t size = ::recv(fd, answer, sizeof answer, 0);
    if (size < 20 || answer[0] != 0x01 || answer[1] != 0x01 || std::memcmp(answer + 8, request + 8, 12) != 0) continue;
    // XOR-MAPPED-ADDRESS (IPv4): port and address masked with the cookie.
    for (ssize_t at = 20; at + 4 <= size;) {
      const int type = answer[at] << 8 | answer[at + 1];
      const int length = answer[at + 2] << 8 | answer[at + 3];
      if (type == 0x0020 && length >= 8 && at + 4 + length <= size && answer[at + 5] == 0x01) {
        unsigned char ip[4];
        for (int i = 0; i < 4; ++i) ip[i] = answer[at + 8 + i] ^ request[4 + i];
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, ip, text, sizeof text);
        mapped = text;
        break;
      }
      at += 4 + ((length + 3) & ~3);
    }
  }
  ::close(fd);
  return mapped;
}

}  // namespace hv::test
