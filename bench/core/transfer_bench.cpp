// Throughput of one 256 MiB file through the real host and viewer of the
// library over 127.0.0.1, upload and download, next to scp of the same file
// to an sshd of our own on a free loopback port.
//
//   transfer_bench [--only upload|download] [--no-scp]
//
// --only runs one direction (a download then starts from a copy placed in the
// share) and --no-scp leaves scp out: both keep a profile to what is looked at.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utilities.h"
#include "halvio_core.h"
#include "platform/desktop.h"
#include "support/loopback.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = 256u << 20;
constexpr int kRuns = 2;

// A desktop that never changes, so the frame stream stays quiet.
class StillDesktop final : public hv::platform::Desktop {
 public:
  std::vector<hv::platform::MonitorRecord> monitors() override { return {{"BENCH-1", {0, 0, 64, 64}, true}}; }
  hv::platform::Rect virtualScreen() override { return {0, 0, 64, 64}; }
  std::unique_ptr<hv::platform::ScreenGrabber> openGrabber() override {
    struct Grey final : hv::platform::ScreenGrabber {
      void grab(const hv::platform::Rect& rect, bool, std::uint8_t* out) override {
        std::memset(out, 0x80, std::size_t(rect.width()) * std::size_t(rect.height()) * 4);
      }
    };
    return std::make_unique<Grey>();
  }
  void send(const hv::platform::KeyEvent&) override {}
  void send(const hv::platform::MouseEvent&) override {}
};

pid_t spawn(const std::vector<std::string>& arguments, bool quiet) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool run(const std::vector<std::string>& arguments) {
  const pid_t pid = spawn(arguments, true);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double megabytesPerSecond(Clock::duration spent) {
  return double(kFileSize) / 1e6 / std::chrono::duration<double>(spent).count();
}

std::string command(void* host, const std::string& json) {
  char16_t* reply = hv_host_command(host, hv::toWide(json).c_str());
  std::string text = hv::toUtf8(reply);
  hv_free(reply);
  return text;
}

std::string transfer(void* connection, const nlohmann::json& request) {
  char16_t* reply = hv_transfer(connection, hv::toWide(request.dump()).c_str());
  std::string text = hv::toUtf8(reply);
  hv_free(reply);
  return text;
}

struct Figures {
  double upload = 0, download = 0;
};

struct Options {
  bool upload = true, download = true, scp = true;
};

// Best of kRuns through the library's exports; 0 when a transfer failed.
Figures throughLibrary(const fs::path& scratch, const fs::path& source, const Options& options) {
  Figures best;
  const fs::path share = scratch / "share";
  fs::create_directories(share);
  hv::platform::useDesktop(std::make_shared<StillDesktop>());
  void* host = hv_host(nullptr, [](void*, const char16_t*) { return 1 | 4; }, nullptr, hv::toWide(share.string()).c_str());
  command(host, nlohmann::json({{"Kind", "start"}, {"Port", hv::test::freeLoopbackPort()}, {"Folder", share.string()}}).dump());
  auto status = nlohmann::json::parse(command(host, R"({"Kind":"info","Address":"127.0.0.1"})"));
  status["Invitation"]["LocalHost"] = "127.0.0.1";
  const std::string code = hv::base64Encode(status["Invitation"].dump());
  void* viewer = hv_connect(hv::toWide(code).c_str(), nullptr, nullptr);
  if (viewer == nullptr) {
    hv_close(host);
    return best;
  }
  for (int attempt = 0; attempt < kRuns; ++attempt) {
    const std::string name = "up-" + std::to_string(attempt) + ".bin";
    if (options.upload) {
      const auto started = Clock::now();
      const std::string reply = transfer(viewer, {{"Kind", "upload"}, {"Local", source.string()}, {"Remote", name}});
      if (reply != "{}") std::printf("upload failed: %s\n", reply.c_str());
      else best.upload = std::max(best.upload, megabytesPerSecond(Clock::now() - started));
      if (fs::file_size(share / name) != kFileSize) best = {};
    }
    if (options.download) {
      if (!options.upload) fs::copy_file(source, share / name);
      const fs::path back = scratch / ("down-" + std::to_string(attempt) + ".bin");
      const auto started = Clock::now();
      const std::string reply = transfer(viewer, {{"Kind", "download"}, {"Remote", name}, {"Local", back.string()}});
      if (reply != "{}") std::printf("download failed: %s\n", reply.c_str());
      else best.download = std::max(best.download, megabytesPerSecond(Clock::now() - started));
      if (fs::file_size(back) != kFileSize) best = {};
      fs::remove(back);
    }
    fs::remove(share / name);
  }
  hv_close(viewer);
  hv_close(host);
  hv::platform::useDesktop(nullptr);
  return best;
}

// Best of kRuns of scp to a throw-away sshd on a free loopback port, with its
// own host and user keys and no system configuration; ended by its pid.
Figures throughScp(const fs::path& scratch, const fs::path& source) {
  Figures best;
  const fs::path keys = scratch / "ssh";
  fs::create_directories(keys);
  ::chmod(keys.c_str(), 0700);
  if (!run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (keys / "host").string()}) ||
      !run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (keys / "user").string()})) {
    std::printf("ssh-keygen failed: is openssh-client installed?\n");
    return best;
  }
  fs::copy_file(keys / "user.pub", keys / "authorized_keys");
  // As root, sshd wants its privilege separation folder.
  if (::geteuid() == 0) ::mkdir("/run/sshd", 0755);
  const int port = hv::test::freeLoopbackPort();
  const pid_t sshd = spawn({"/usr/sbin/sshd", "-D", "-e", "-f", "/dev/null", "-o", "ListenAddress=127.0.0.1", "-o",
                            "Port=" + std::to_string(port), "-o", "HostKey=" + (keys / "host").string(), "-o",
                            "AuthorizedKeysFile=" + (keys / "authorized_keys").string(), "-o", "StrictModes=no", "-o",
                            "PidFile=none", "-o", "UsePAM=no", "-o", "PasswordAuthentication=no", "-o",
                            "KbdInteractiveAuthentication=no", "-o", "PermitRootLogin=prohibit-password", "-o",
                            "Subsystem=sftp internal-sftp", "-o", "LogLevel=ERROR"},
                           true);
  if (sshd <= 0) {
    std::printf("sshd did not start: is openssh-server installed?\n");
    return best;
  }
  for (int i = 0; i < 200 && !hv::test::acceptsOnLoopback(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  const passwd* user = ::getpwuid(::geteuid());
  const std::string remote = std::string(user != nullptr ? user->pw_name : "root") + "@127.0.0.1:";
  const std::vector<std::string> scp = {"scp", "-q", "-F", "/dev/null", "-P", std::to_string(port), "-i",
                                        (keys / "user").string(), "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes",
                                        "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null"};
  for (int attempt = 0; attempt < kRuns; ++attempt) {
    const fs::path up = scratch / "scp-up.bin", down = scratch / "scp-down.bin";
    auto arguments = scp;
    arguments.push_back(source.string());
    arguments.push_back(remote + up.string());
    auto started = Clock::now();
    if (run(arguments) && fs::file_size(up) == kFileSize)
      best.upload = std::max(best.upload, megabytesPerSecond(Clock::now() - started));
    arguments = scp;
    arguments.push_back(remote + source.string());
    arguments.push_back(down.string());
    started = Clock::now();
    if (run(arguments) && fs::file_size(down) == kFileSize)
      best.download = std::max(best.download, megabytesPerSecond(Clock::now() - started));
    fs::remove(up);
    fs::remove(down);
  }
  ::kill(sshd, SIGTERM);
  ::waitpid(sshd, nullptr, 0);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--no-scp") {
      options.scp = false;
    } else if (argument == "--only" && i + 1 < argc && (argv[i + 1] == std::string("upload") ||
                                                          argv[i + 1] == std::string("download"))) {
      options.upload = argv[++i] == std::string("upload");
      options.download = !options.upload;
    } else {
      std::fprintf(stderr, "usage: transfer_bench [--only upload|download] [--no-scp]\n");
      return 2;
    }
  }

  char pattern[] = "/tmp/hvbench-files-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path scratch = pattern;
  // The host makes a device identity: keep it out of the user's own folder.
  setenv("LOCALAPPDATA", (scratch / "app").c_str(), 1);
  const fs::path source = scratch / "source.bin";
  {
    std::vector<char> bytes(kFileSize);
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
      const std::uint64_t value = random();
      std::memcpy(&bytes[i], &value, 8);
    }
    std::ofstream(source, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  const Figures library = throughLibrary(scratch, source, options);
  const Figures scp = options.scp ? throughScp(scratch, source) : Figures{};
  std::printf("256 MiB file over 127.0.0.1, best of %d, MB/s (10^6 bytes), set-up included\n", kRuns);
  std::printf("%-10s %10s %10s %8s\n", "direction", "halvio", "scp", "ratio");
  const auto line = [](const char* name, double ours, double theirs) {
    std::printf("%-10s %10.1f %10.1f %8.2f\n", name, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
  };
  if (options.upload) line("upload", library.upload, scp.upload);
  if (options.download) line("download", library.download, scp.download);
  fs::remove_all(scratch);
  return (!options.upload || library.upload > 0) && (!options.download || library.download > 0) ? 0 : 1;
}
