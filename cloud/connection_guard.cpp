#include "connection_guard.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace halvio_cloud {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often the table is brought up to date and deadlines are checked.
constexpr auto kTick = 100ms;

struct OpenConnection {
  int fd;
  ino_t inode;
  int remotePort;
};

int portOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// The accepted TCP connections of this process on the local ports. The HTTP
// library hands no hook for accepted sockets, so they are found among the
// process's open descriptors.
std::vector<OpenConnection> openConnections(const std::set<int>& ports) {
  std::vector<OpenConnection> found;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return found;
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    struct stat info {};
    if (::fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_storage local{}, remote{};
    socklen_t size = sizeof local;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
        !ports.contains(portOf(local)))
      continue;
    int listening = 0;
    size = sizeof listening;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening) continue;
    size = sizeof remote;
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&remote), &size) != 0) continue;
    found.push_back({static_cast<int>(fd), info.st_ino, portOf(remote)});
  }
  ::closedir(folder);
  return found;
}

// Shuts the socket down if the descriptor still holds the same socket.
void shutDown(int fd, ino_t inode) {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode) && info.st_ino == inode) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace

ConnectionGuard::ConnectionGuard(std::chrono::milliseconds limit) : limit_(limit) {}

ConnectionGuard::~ConnectionGuard() {
  {
    std::lock_guard guard(lock_);
    ending_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void ConnectionGuard::watch(int port) {
  {
    std::lock_guard ports(portsLock_);
    ports_.insert(port);
  }
  std::lock_guard guard(lock_);
  if (!watcher_.joinable()) watcher_ = std::thread([this] { run(); });
}

std::set<int> ConnectionGuard::watchedPorts() {
  std::lock_guard guard(portsLock_);
  return ports_;
}

void ConnectionGuard::arrived(int remotePort) {
  std::lock_guard guard(lock_);
  handling_.insert(remotePort);
}

void ConnectionGuard::answered(int remotePort) {
  std::lock_guard guard(lock_);
  handling_.erase(remotePort);
  for (auto& [fd, connection] : connections_)
    if (connection.remotePort == remotePort) connection.since = Clock::now();
}

void ConnectionGuard::stopAll() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  // At once as well, in case the watcher is not running.
  for (const auto& open : openConnections(watchedPorts())) shutDown(open.fd, open.inode);
}

void ConnectionGuard::scan() {
  const auto open = openConnections(watchedPorts());
  const auto now = Clock::now();
  std::map<int, Connection> current;
  for (const auto& connection : open) {
    const auto known = connections_.find(connection.fd);
    if (known != connections_.end() && known->second.inode == connection.inode)
      current.emplace(connection.fd, known->second);
    else
      current.emplace(connection.fd, Connection{connection.inode, connection.remotePort, now});
  }
  connections_.swap(current);
  // A connection that closed while its request was handled is never
  // answered; its port must not shelter a later connection.
  std::erase_if(handling_, [&](int remotePort) {
    return std::none_of(connections_.begin(), connections_.end(),
                        [&](const auto& entry) { return entry.second.remotePort == remotePort; });
  });
}

void ConnectionGuard::run() {
  std::unique_lock guard(lock_);
  while (!ending_) {
    scan();
    const auto now = Clock::now();
    for (const auto& [fd, connection] : connections_)
      if (stopping_ || (!handling_.contains(connection.remotePort) && now - connection.since > limit_))
        shutDown(fd, connection.inode);
    wake_.wait_for(guard, kTick, [this] { return ending_ || stopping_; });
    if (stopping_) {
      // Keep shutting down whatever the server still accepts while it ends.
      guard.unlock();
      for (const auto& open : openConnections(watchedPorts())) shutDown(open.fd, open.inode);
      guard.lock();
      wake_.wait_for(guard, kTick, [this] { return ending_; });
    }
  }
}

}  // namespace halvio_cloud
