/*
 * Confines the fuzz process with Linux namespaces. makeSystemReadOnly enters new user and mount
 * namespaces and maps the caller's own ids. It bind-mounts each writable folder onto itself,
 * remounts every still-writable mount read-only, then probes the root. leaveNetwork does the same
 * id mapping in a new network namespace. Any failure ends the process through refuse with exit
 * status 3.
 */
#include "read_only_system.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace hv::fuzz {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void refuse(const std::string& what) {
  std::fprintf(stderr, "halvio-fuzz: cannot confine the process (%s: %s); not running unconfined\n", what.c_str(),
               std::strerror(errno));
  std::_Exit(3);
}

void writeFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY);
  // A short write counts as failure too; refuse reports the path with whatever errno the failing
  // call left.
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) refuse(path);
  ::close(fd);
}

// Mount points as the kernel lists them, with "\040"-style escapes undone.
std::vector<std::string> mountPoints() {
  std::ifstream info("/proc/self/mountinfo");
  std::vector<std::string> points;
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    std::string plain;
    for (std::size_t i = 0; i < point.size(); ++i) {
      // An escape is a backslash and three octal digits, so "\040" becomes a space; the i + 3 <
      // size test ensures all three digits are present.
      if (point[i] == '\\' && i + 3 < point.size()) {
        plain += char(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        plain += point[i];
      }
    }
    points.push_back(plain);
  }
  return points;
}

// The flags a remount must keep: the namespace may not drop them.
unsigned long keptFlags(const struct statvfs& status) {
  unsigned long flags = 0;
  if (status.f_flag & ST_NOSUID) flags |= MS_NOSUID;
  if (status.f_flag & ST_NODEV) flags |= MS_NODEV;
  if (status.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
  if (status.f_flag & ST_NOATIME) flags |= MS_NOATIME;
  if (status.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
  if (status.f_flag & ST_RELATIME) flags |= MS_RELATIME;
  return flags;
}

}  // namespace

void makeSystemReadOnly(const std::vector<fs::path>& writable) {
  // Read before unshare: inside the new user namespace the ids show as unmapped until uid_map is
  // written.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) refuse("unshare");
  // The kernel refuses an unprivileged gid_map write until setgroups is denied, so this step comes
  // first; each map sends the one outer id to itself.
  writeFile("/proc/self/setgroups", "deny");
  writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
  writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
  // Private propagation keeps the binds and remounts below from reaching the original namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) refuse("private mounts");
  // Listed before the binds, so the writable folders' new mounts are not in the list and stay
  // writable.
  const auto existing = mountPoints();
  // The writable folders become mounts of their own first, so that making
  // their parents read-only leaves them as they are.
  for (const auto& folder : writable) {
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    const std::string path = fs::canonical(folder).string();
    if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) refuse("bind " + path);
  }
  for (const auto& point : existing) {
    struct statvfs status {};
    if (::statvfs(point.c_str(), &status) != 0) continue;  // hidden below another mount
    if (status.f_flag & ST_RDONLY) continue;
    if (::mount(nullptr, point.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | keptFlags(status), nullptr) != 0)
      refuse("read-only " + point);
  }
  // A check that the confinement holds.
  const std::string probe = "/halvio-fuzz-probe";
  // Either test passing means the confinement failed; errno is set by hand because neither test
  // leaves one for refuse to print.
  if (::access("/", W_OK) == 0 || ::mkdir(probe.c_str(), 0700) == 0) {
    ::rmdir(probe.c_str());
    errno = EPERM;
    refuse("the root is still writable");
  }
}

void leaveNetwork() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  // Same id mapping, in the same order, as in makeSystemReadOnly.
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) refuse("unshare");
  writeFile("/proc/self/setgroups", "deny");
  writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
  writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

std::vector<fs::path> fuzzerOutputFolders(int argc, char** argv) {
  std::vector<fs::path> folders;
  bool corpus = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("-artifact_prefix=", 0) == 0) {
      const fs::path prefix = argument.substr(std::strlen("-artifact_prefix="));
      // A prefix ending in '/' is itself the folder; otherwise its last part is a file-name
      // prefix, so "out/crash-" gives "out".
      folders.push_back(argument.back() == '/' ? prefix : prefix.parent_path());
    } else if (!argument.empty() && argument[0] != '-' && !corpus) {
      corpus = true;  // new inputs go to the first corpus folder only
      folders.push_back(argument);
    }
  }
  for (auto& folder : folders)
    if (folder.empty()) folder = ".";
  return folders;
}

}  // namespace hv::fuzz
