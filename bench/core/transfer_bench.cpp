// Throughput of one 256 MiB file through the real host and viewer of the
// library over 127.0.0.1, upload and download, next to the ssh tools a person
// would use instead, against an sshd of our own on a free loopback port. Both
// sides are timed the same way, twice:
// - with set-up: every copy opens its own connection. Halvio's viewer
//   connects (TLS and the welcome) and closes; scp runs as a whole process,
//   its ssh key exchange included.
// - without set-up: one connection is kept. Halvio's viewer stays connected;
//   scp, sftp and rsync each run over one kept ssh master connection.
// Every landed file's SHA-256 is compared with the source's, outside the
// timing. The order alternates round by round, so that a busy machine weighs
// on all alike, and the load is printed at the start and the end. Processor
// time is counted for both: Halvio's host and viewer (this process), and the
// ssh tools with the sshd and master processes that serve them.
//
// Beside them, the TLS library's own record layer driven directly, one way,
// with the suite the session channel prefers, carrying the file's Base64
// text, printed as the file bytes per second it allows: about what the
// channel could reach while the library protected its records, before the
// channel took them over (see session/tls_records.h). Last, what the cipher
// alone costs per MiB: the TLS library's, the channel's records', and the
// OpenSSL that ssh runs.
//
//   transfer_bench [--only upload|download] [--no-ssh] [--rounds N]
//
// --only runs one direction (a download then starts from a copy placed in the
// share) and --no-ssh leaves the ssh tools and the library's records out: both
// keep a profile to what is looked at.
#include <fcntl.h>
#include <mbedtls/ccm.h>
#include <mbedtls/chachapoly.h>
#include <mbedtls/sha256.h>
#include <mbedtls/ssl_ciphersuites.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/program_arguments.h"
#include "base/utilities.h"
#include "bench/support/direct_tls.h"
#include "bench/support/figures.h"
#include "bench/support/still_desktop.h"
#include "halvio_core.h"
#include "platform/desktop.h"
#include "session/record_cipher.h"
#include "support/loopback.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = 256u << 20;
// The suite the session channel prefers, and the others it can fall back on.
constexpr int kChannelSuite = MBEDTLS_TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256;
constexpr int kCandidateSuites[] = {MBEDTLS_TLS_DHE_RSA_WITH_AES_128_CCM, MBEDTLS_TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256,
                                    MBEDTLS_TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256};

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

double megabytesPerSecond(double seconds) { return seconds > 0 ? double(kFileSize) / 1e6 / seconds : 0; }

double secondsSince(Clock::time_point started) {
  return std::chrono::duration<double>(Clock::now() - started).count();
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

struct Options {
  bool upload = true, download = true, ssh = true;
  int rounds = 3;
};

// SHA-256 of a file in hex, empty when it cannot be read.
std::string fileDigest(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  mbedtls_sha256_context context;
  mbedtls_sha256_init(&context);
  mbedtls_sha256_starts_ret(&context, 0);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), std::streamsize(buffer.size()));
    mbedtls_sha256_update_ret(&context, reinterpret_cast<const unsigned char*>(buffer.data()), std::size_t(in.gcount()));
  }
  unsigned char digest[32];
  mbedtls_sha256_finish_ret(&context, digest);
  mbedtls_sha256_free(&context);
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

double processCpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Processor seconds of a process and every process below it, those still
// running and those their parents have already reaped, from /proc.
double treeCpuSeconds(pid_t root) {
  if (root <= 0) return 0;
  struct Entry {
    pid_t parent;
    double seconds;
  };
  std::map<pid_t, Entry> processes;
  const double tick = double(::sysconf(_SC_CLK_TCK));
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text;
    if (!std::getline(in, text)) continue;
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: state, ppid, then fields 5..13, utime 14, stime 15, cutime 16, cstime 17.
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    long parent = 0;
    unsigned long long skip = 0, utime = 0, stime = 0;
    long long cutime = 0, cstime = 0;
    fields >> state >> parent;
    for (int i = 0; i < 9; ++i) fields >> skip;
    fields >> utime >> stime >> cutime >> cstime;
    if (!fields) continue;
    processes[pid] = {pid_t(parent), double(utime + stime + cutime + cstime) / tick};
  }
  double total = 0;
  for (const auto& [pid, entry] : processes) {
    for (pid_t at = pid; at > 1;) {
      if (at == root) {
        total += entry.seconds;
        break;
      }
      const auto up = processes.find(at);
      if (up == processes.end()) break;
      at = up->second.parent;
    }
  }
  return total;
}

// One copy: its seconds, the processor seconds it cost, and whether the file
// landed whole (its SHA-256 equal to the source's).
struct Copy {
  double seconds = 0, cpu = 0;
  bool whole = false;
};

// One host sharing a folder, and a viewer connected to it through the
// library's exports that is kept from copy to copy; with set-up, each copy
// connects a viewer of its own.
class LibraryPeer {
 public:
  LibraryPeer(const fs::path& scratch, const fs::path& source, std::string sourceDigest)
      : source(source), digest(std::move(sourceDigest)), share(scratch / "share"), scratch(scratch) {
    fs::create_directories(share);
    hv::platform::useDesktop(std::make_shared<hv::bench::StillDesktop>());
    host = hv_host(nullptr, [](void*, const char16_t*) { return 1 | 4; }, nullptr, hv::toWide(share.string()).c_str());
    command(host, nlohmann::json({{"Kind", "start"}, {"Port", hv::test::freeLoopbackPort()}, {"Folder", share.string()}}).dump());
    kept = hv_connect(currentCode().c_str(), nullptr, nullptr);
  }
  ~LibraryPeer() {
    if (kept != nullptr) hv_close(kept);
    hv_close(host);
    hv::platform::useDesktop(nullptr);
  }
  bool connected() const { return kept != nullptr; }

  Copy upload(bool setUp) {
    fs::remove(share / "up.bin");
    return timed(setUp, {{"Kind", "upload"}, {"Local", source.string()}, {"Remote", "up.bin"}}, share / "up.bin");
  }
  // The file in the share (a copy of the source when no upload put it there).
  Copy download(bool setUp) {
    if (!fs::exists(share / "up.bin")) fs::copy_file(source, share / "up.bin");
    const fs::path back = scratch / "down.bin";
    fs::remove(back);
    Copy copy = timed(setUp, {{"Kind", "download"}, {"Remote", "up.bin"}, {"Local", back.string()}}, back);
    fs::remove(back);
    return copy;
  }

 private:
  std::u16string currentCode() {
    auto status = nlohmann::json::parse(command(host, R"({"Kind":"info","Address":"127.0.0.1"})"));
    status["Invitation"]["LocalHost"] = "127.0.0.1";
    return hv::toWide(hv::base64Encode(status["Invitation"].dump()));
  }

  Copy timed(bool setUp, const nlohmann::json& request, const fs::path& landed) {
    Copy copy;
    // The host admits one viewer at a time: a copy with its own connection
    // needs the kept one gone, and the kept one comes back outside the timing.
    if (setUp && kept != nullptr) {
      hv_close(kept);
      kept = nullptr;
    }
    if (!setUp && kept == nullptr) kept = hv_connect(currentCode().c_str(), nullptr, nullptr);
    // A code admits once: each connection is given the host's code of the
    // moment, as a person would read it off the host's screen.
    const std::u16string code = setUp ? currentCode() : u"";
    const double cpuBefore = processCpuSeconds(RUSAGE_SELF);
    const auto started = Clock::now();
    void* viewer = setUp ? hv_connect(code.c_str(), nullptr, nullptr) : kept;
    const std::string reply = viewer != nullptr ? transfer(viewer, request) : "no connection";
    if (setUp && viewer != nullptr) hv_close(viewer);
    copy.seconds = secondsSince(started);
    copy.cpu = processCpuSeconds(RUSAGE_SELF) - cpuBefore;
    if (reply != "{}") std::printf("%s failed: %s\n", request["Kind"].get<std::string>().c_str(), reply.c_str());
    copy.whole = reply == "{}" && fileDigest(landed) == digest;
    if (reply == "{}" && !copy.whole) std::printf("%s landed with another SHA-256\n", request["Kind"].get<std::string>().c_str());
    return copy;
  }

  const fs::path source;
  const std::string digest;
  const fs::path share, scratch;
  void* host = nullptr;
  void* kept = nullptr;
};

// The ssh tools against a throw-away sshd on a free loopback port, with its
// own host and user keys and no system configuration, at their default
// ciphers. Without set-up they ride on one kept master connection; the sshd
// and the master are ended by their pids.
class SshPeer {
 public:
  enum class Tool { scp, sftp, rsync };
  static constexpr Tool kTools[] = {Tool::scp, Tool::sftp, Tool::rsync};
  static const char* name(Tool tool) { return tool == Tool::scp ? "scp" : tool == Tool::sftp ? "sftp" : "rsync"; }

  SshPeer(const fs::path& scratch, const fs::path& source, std::string sourceDigest)
      : scratch(scratch), source(source), digest(std::move(sourceDigest)) {
    const fs::path keys = scratch / "ssh";
    fs::create_directories(keys);
    ::chmod(keys.c_str(), 0700);
    if (!run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (keys / "host").string()}) ||
        !run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (keys / "user").string()})) {
      std::printf("ssh-keygen failed: is openssh-client installed?\n");
      return;
    }
    fs::copy_file(keys / "user.pub", keys / "authorized_keys");
    // As root, sshd wants its privilege separation folder.
    if (::geteuid() == 0) ::mkdir("/run/sshd", 0755);
    port = std::to_string(hv::test::freeLoopbackPort());
    sshd = spawn({"/usr/sbin/sshd", "-D", "-e", "-f", "/dev/null", "-o", "ListenAddress=127.0.0.1", "-o", "Port=" + port,
                  "-o", "HostKey=" + (keys / "host").string(), "-o",
                  "AuthorizedKeysFile=" + (keys / "authorized_keys").string(), "-o", "StrictModes=no", "-o",
                  "PidFile=none", "-o", "UsePAM=no", "-o", "PasswordAuthentication=no", "-o",
                  "KbdInteractiveAuthentication=no", "-o", "PermitRootLogin=prohibit-password", "-o",
                  "Subsystem=sftp internal-sftp", "-o", "LogLevel=ERROR"},
                 true);
    if (sshd <= 0) {
      std::printf("sshd did not start: is openssh-server installed?\n");
      return;
    }
    for (int i = 0; i < 200 && !hv::test::acceptsOnLoopback(std::stoi(port)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const passwd* user = ::getpwuid(::geteuid());
    host = std::string(user != nullptr ? user->pw_name : "root") + "@127.0.0.1";
    options = {"-F", "/dev/null", "-i", (keys / "user").string(), "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes",
               "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR"};
    control = (keys / "master").string();
    std::vector<std::string> master = {"ssh", "-p", port};
    master.insert(master.end(), options.begin(), options.end());
    master.insert(master.end(), {"-o", "ControlMaster=yes", "-o", "ControlPath=" + control, "-N", host});
    this->master = spawn(master, true);
    for (int i = 0; i < 400 && this->master > 0 && !fs::exists(control); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!fs::exists(control)) std::printf("the ssh master connection did not come up\n");
  }
  ~SshPeer() {
    for (const pid_t pid : {master, sshd}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  bool ready() const { return sshd > 0 && fs::exists(control); }

  Copy upload(Tool tool, bool setUp) {
    const fs::path landed = scratch / "ssh-up.bin";
    return copy(tool, setUp, source, landed, true);
  }
  Copy download(Tool tool, bool setUp) {
    const fs::path landed = scratch / "ssh-down.bin";
    return copy(tool, setUp, source, landed, false);
  }

 private:
  // The options that make one tool's connection: its own, or the master's.
  std::vector<std::string> connection(bool setUp, const char* portFlag) const {
    std::vector<std::string> arguments = {portFlag, port};
    arguments.insert(arguments.end(), options.begin(), options.end());
    if (setUp)
      arguments.insert(arguments.end(), {"-o", "ControlMaster=no", "-o", "ControlPath=none"});
    else
      arguments.insert(arguments.end(), {"-o", "ControlMaster=no", "-o", "ControlPath=" + control});
    return arguments;
  }

  std::vector<std::string> commandFor(Tool tool, bool setUp, const fs::path& from, const fs::path& to, bool up) {
    const std::string remoteFrom = up ? from.string() : host + ":" + from.string();
    const std::string remoteTo = up ? host + ":" + to.string() : to.string();
    std::vector<std::string> arguments;
    if (tool == Tool::scp) {
      arguments = {"scp", "-q"};
      const auto more = connection(setUp, "-P");
      arguments.insert(arguments.end(), more.begin(), more.end());
      arguments.insert(arguments.end(), {remoteFrom, remoteTo});
    } else if (tool == Tool::sftp) {
      const fs::path batch = scratch / "sftp-batch";
      std::ofstream(batch) << (up ? "put " : "get ") << from.string() << ' ' << to.string() << '\n';
      arguments = {"sftp", "-q", "-b", batch.string()};
      const auto more = connection(setUp, "-P");
      arguments.insert(arguments.end(), more.begin(), more.end());
      arguments.push_back(host);
    } else {
      std::string shell = "ssh";
      for (const auto& argument : connection(setUp, "-p")) shell += " " + argument;
      arguments = {"rsync", "-q", "--whole-file", "-e", shell, remoteFrom, remoteTo};
    }
    return arguments;
  }

  Copy copy(Tool tool, bool setUp, const fs::path& from, const fs::path& landed, bool up) {
    Copy result;
    fs::remove(landed);
    if (!ready()) return result;
    const auto arguments = commandFor(tool, setUp, from, landed, up);
    const double before = processCpuSeconds(RUSAGE_CHILDREN) + treeCpuSeconds(sshd) + treeCpuSeconds(master);
    const auto started = Clock::now();
    const bool copied = run(arguments);
    result.seconds = secondsSince(started);
    result.cpu = processCpuSeconds(RUSAGE_CHILDREN) + treeCpuSeconds(sshd) + treeCpuSeconds(master) - before;
    result.whole = copied && fileDigest(landed) == digest;
    if (!result.whole) std::printf("%s %s did not land whole\n", name(tool), up ? "upload" : "download");
    fs::remove(landed);
    return result;
  }

  const fs::path scratch, source;
  const std::string digest;
  pid_t sshd = -1, master = -1;
  std::string port, host, control;
  std::vector<std::string> options;
};

struct Samples {
  std::vector<double> values, cpu;
  bool allWhole = true;
  void add(const Copy& copy) {
    values.push_back(copy.whole ? megabytesPerSecond(copy.seconds) : 0);
    cpu.push_back(copy.cpu);
    allWhole = allWhole && copy.whole;
  }
  double best() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
  double median() const { return hv::bench::median(values); }
  double medianCpu() const { return hv::bench::median(cpu); }
};

// The file's Base64 text through the TLS library alone with the channel's
// suite, as file MB/s: what the library's record layer allows at most.
double libraryRecords(const hv::Identity& identity, int suite = kChannelSuite) {
  const std::size_t base64Bytes = kFileSize / 3 * 4;
  const double wire = hv::bench::directTlsOneWay(identity, suite, base64Bytes);
  return wire * double(kFileSize) / double(base64Bytes);
}

// The suites the channel can negotiate, each through the TLS library alone
// carrying the file's Base64 text one way, taking turns: the rate as file
// bytes, and what the sending and the receiving thread spend per file MiB.
// On one connection each side's thread is a transfer's narrowest point, so
// the larger of the two bounds the rate on an idle machine.
void printSuiteCosts() {
  constexpr int kPasses = 3;
  const std::size_t base64Bytes = kFileSize / 3 * 4;
  const double perFileMiB = double(base64Bytes) / double(kFileSize);
  hv::Identity identity;
  std::vector<Samples> rate(std::size(kCandidateSuites)), sender(rate.size()), receiver(rate.size());
  for (int pass = 0; pass < kPasses; ++pass)
    for (std::size_t i = 0; i < rate.size(); ++i) {
      const auto cost = hv::bench::directTlsOneWayCost(identity, kCandidateSuites[i], base64Bytes);
      rate[i].values.push_back(cost.megabytesPerSecond / perFileMiB);
      sender[i].values.push_back(cost.senderMsPerMiB * perFileMiB);
      receiver[i].values.push_back(cost.receiverMsPerMiB * perFileMiB);
    }
  std::printf("the TLS library alone, one way, the file's Base64 text, by suite (%d passes taking turns, medians):\n"
              "  %-45s %10s %14s %14s\n", kPasses, "suite", "file MB/s", "send ms/MiB", "receive ms/MiB");
  for (std::size_t i = 0; i < rate.size(); ++i)
    std::printf("  %-45s %10.1f %14.2f %14.2f%s\n", mbedtls_ssl_get_ciphersuite_name(kCandidateSuites[i]),
                rate[i].median(), sender[i].median(), receiver[i].median(),
                kCandidateSuites[i] == kChannelSuite ? "  (the channel's)" : "");
}

// Milliseconds per MiB of the TLS library's AEAD alone, 16 KiB records
// (the largest TLS record) in this process: best of five passes over 64 MiB.
struct CipherCost {
  double encrypt = 0, decrypt = 0;
};

template <class Encrypt, class Decrypt>
CipherCost cipherCost(Encrypt encrypt, Decrypt decrypt) {
  constexpr std::size_t kRecord = 16384, kTotal = 64u << 20;
  std::vector<unsigned char> plain(kRecord, 0x5A), sealed(kRecord), opened(kRecord);
  unsigned char tag[16] = {};
  const auto pass = [&](auto step) {
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
      const auto started = Clock::now();
      for (std::size_t done = 0; done < kTotal; done += kRecord) step();
      best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - started).count() / 64);
    }
    return best;
  };
  CipherCost cost;
  cost.encrypt = pass([&] { encrypt(plain.data(), sealed.data(), kRecord, tag); });
  cost.decrypt = pass([&] {
    if (decrypt(sealed.data(), opened.data(), kRecord, tag) != 0) std::printf("decryption failed\n");
  });
  return cost;
}

// Milliseconds per MiB that `openssl speed` gives the cipher on 16 KiB blocks, 0 when
// it cannot tell: the class of cipher scp's own library runs.
double opensslCost(const char* cipher) {
  const std::string command = std::string("openssl speed -evp ") + cipher + " -bytes 16384 -seconds 1 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  char line[512];
  double kilobytesPerSecond = 0;
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const char* last = std::strrchr(line, ' ');
    if (std::strncmp(line, "AES", 3) == 0 || std::strncmp(line, "ChaCha", 6) == 0)
      if (last != nullptr) kilobytesPerSecond = std::atof(last + 1);
  }
  ::pclose(pipe);
  return kilobytesPerSecond > 0 ? 1048576.0 / kilobytesPerSecond : 0;  // thousands of bytes a second
}

void printCipherCosts() {
  const unsigned char key[32] = {7}, nonce[12] = {9}, extra[13] = {1};
  mbedtls_ccm_context ccm;
  mbedtls_ccm_init(&ccm);
  mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, key, 128);
  const CipherCost aesCcm = cipherCost(
      [&](const unsigned char* in, unsigned char* out, std::size_t n, unsigned char* tag) {
        mbedtls_ccm_encrypt_and_tag(&ccm, n, nonce, 12, extra, 13, in, out, tag, 16);
      },
      [&](const unsigned char* in, unsigned char* out, std::size_t n, const unsigned char* tag) {
        return mbedtls_ccm_auth_decrypt(&ccm, n, nonce, 12, extra, 13, in, out, tag, 16);
      });
  mbedtls_ccm_free(&ccm);
  mbedtls_chachapoly_context chacha;
  mbedtls_chachapoly_init(&chacha);
  mbedtls_chachapoly_setkey(&chacha, key);
  const CipherCost chachaPoly = cipherCost(
      [&](const unsigned char* in, unsigned char* out, std::size_t n, unsigned char* tag) {
        mbedtls_chachapoly_encrypt_and_tag(&chacha, n, nonce, extra, 13, in, out, tag);
      },
      [&](const unsigned char* in, unsigned char* out, std::size_t n, const unsigned char* tag) {
        return mbedtls_chachapoly_auth_decrypt(&chacha, n, nonce, extra, 13, tag, in, out);
      });
  mbedtls_chachapoly_free(&chacha);
  const auto sealing = hv::RecordCipher::create(key, true);
  const auto opening = hv::RecordCipher::create(key, false);
  CipherCost records;
  if (sealing && opening)
    records = cipherCost(
        [&](const unsigned char* in, unsigned char* out, std::size_t n, unsigned char* tag) {
          sealing->seal(nonce, extra, 13, in, n, out, tag);
        },
        [&](const unsigned char* in, unsigned char* out, std::size_t n, const unsigned char* tag) {
          return opening->open(nonce, extra, 13, in, n, out, tag) ? 0 : -1;
        });
  std::printf("the cipher alone, ms per MiB (16 KiB records; a file's MiB is 1.33 MiB of Base64 on the wire):\n");
  std::printf("  TLS library AES-128-CCM: encrypt %.2f, decrypt %.2f\n", aesCcm.encrypt, aesCcm.decrypt);
  std::printf("  TLS library ChaCha20-Poly1305 (the channel's suite): encrypt %.2f, decrypt %.2f\n", chachaPoly.encrypt, chachaPoly.decrypt);
  std::printf("  the channel's records, ChaCha20-Poly1305 from OpenSSL: encrypt %.2f, decrypt %.2f\n", records.encrypt,
              records.decrypt);
  std::printf("  OpenSSL (scp's library): chacha20-poly1305 %.2f, aes-128-gcm %.2f\n", opensslCost("chacha20-poly1305"),
              opensslCost("aes-128-gcm"));
}


}  // namespace

int main(int argc, char** argv) {
  const char* const usage = "usage: transfer_bench [--only upload|download] [--no-ssh] [--rounds N]";
  hv::test::checkArguments(argc, argv, usage, 0, 5);
  hv::test::flushEveryLine();
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--no-ssh") {
      options.ssh = false;
    } else if (argument == "--rounds" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      options.rounds = std::atoi(argv[++i]);
    } else if (argument == "--only" && i + 1 < argc && (argv[i + 1] == std::string("upload") ||
                                                          argv[i + 1] == std::string("download"))) {
      options.upload = argv[++i] == std::string("upload");
      options.download = !options.upload;
    } else {
      hv::test::usageError(usage);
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
  const std::string digest = fileDigest(source);
  const auto printLoad = [](const char* when) {
    double load[3] = {};
    if (getloadavg(load, 3) == 3) std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
  };
  printLoad("at the start");

  constexpr std::size_t kTools = std::size(SshPeer::kTools);
  // [0] with set-up, [1] without.
  Samples up[2], down[2], sshUp[2][kTools], sshDown[2][kTools], libraryAlone;
  bool failed = false;
  {
    LibraryPeer library(scratch, source, digest);
    std::unique_ptr<SshPeer> ssh = options.ssh ? std::make_unique<SshPeer>(scratch, source, digest) : nullptr;
    hv::Identity identity;
    if (!library.connected()) {
      std::printf("the viewer could not connect\n");
      failed = true;
    }
    if (ssh && !ssh->ready()) failed = true;
    const auto ours = [&] {
      for (const int kept : {0, 1}) {
        if (options.upload) up[kept].add(library.upload(kept == 0));
        if (options.download) down[kept].add(library.download(kept == 0));
      }
    };
    const auto theirs = [&] {
      if (!ssh) return;
      for (const int kept : {0, 1})
        for (std::size_t t = 0; t < kTools; ++t) {
          // With set-up, scp alone: the others pay the same key exchange.
          if (kept == 0 && SshPeer::kTools[t] != SshPeer::Tool::scp) continue;
          if (options.upload) sshUp[kept][t].add(ssh->upload(SshPeer::kTools[t], kept == 0));
          if (options.download) sshDown[kept][t].add(ssh->download(SshPeer::kTools[t], kept == 0));
        }
    };
    for (int round = 0; round < options.rounds && !failed; ++round) {
      if (round % 2 == 0) {
        ours();
        theirs();
      } else {
        theirs();
        ours();
      }
      if (ssh) libraryAlone.values.push_back(libraryRecords(identity));
    }
  }
  printLoad("at the end");
  std::printf("256 MiB file over 127.0.0.1, %d rounds, the order alternating; MB/s (10^6 bytes), medians (best);\n"
              "every landed file's SHA-256 checked against the source's\n",
              options.rounds);
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("\nwith set-up: a new connection per copy (Halvio's connect and welcome; scp as a whole process)\n");
  std::printf("%-10s %16s %16s %12s\n", "", "halvio", "scp", "halvio/scp");
  const auto setUpLine = [&](const char* name, const Samples& a, const Samples& b) {
    std::printf("%-10s %8.1f (%5.1f) %8.1f (%5.1f) %12.2f\n", name, a.median(), a.best(), b.median(), b.best(),
                ratio(a.median(), b.median()));
  };
  if (options.upload) setUpLine("upload", up[0], sshUp[0][0]);
  if (options.download) setUpLine("download", down[0], sshDown[0][0]);

  std::printf("\nwithout set-up: one kept connection (Halvio's viewer; one ssh master connection for the ssh tools)\n");
  std::printf("%-10s %16s %16s %16s %16s %12s %10s\n", "", "halvio", "scp", "sftp", "rsync", "/best ssh", "lib+b64");
  const auto keptLine = [&](const char* name, const Samples& a, const Samples (&b)[kTools]) {
    std::printf("%-10s %8.1f (%5.1f)", name, a.median(), a.best());
    double best = 0;
    for (const auto& tool : b) {
      std::printf(" %8.1f (%5.1f)", tool.median(), tool.best());
      best = std::max(best, tool.median());
    }
    std::printf(" %12.2f %10.1f\n", ratio(a.median(), best), libraryAlone.median());
  };
  if (options.upload) keptLine("upload", up[1], sshUp[1]);
  if (options.download) keptLine("download", down[1], sshDown[1]);
  std::printf("processor seconds per copy without set-up, medians (Halvio: host and viewer; ssh: the tool, the\n"
              "master connection and sshd), and Halvio's as a share of scp's:\n");
  const auto cpuLine = [&](const char* name, const Samples& a, const Samples (&b)[kTools]) {
    std::printf("%-10s halvio %.2f", name, a.medianCpu());
    for (std::size_t t = 0; t < kTools; ++t) std::printf(", %s %.2f", SshPeer::name(SshPeer::kTools[t]), b[t].medianCpu());
    std::printf("; halvio/scp %.2f\n", ratio(a.medianCpu(), b[0].medianCpu()));
  };
  if (options.upload) cpuLine("upload", up[1], sshUp[1]);
  if (options.download) cpuLine("download", down[1], sshDown[1]);
  std::printf("lib+b64: the TLS library's own records alone with suite %s, one way, the file's\n"
              "Base64 text, as file bytes: the channel's earlier path, not a floor.\n",
              mbedtls_ssl_get_ciphersuite_name(kChannelSuite));
  if (options.ssh) {
    printSuiteCosts();
    printCipherCosts();
  }
  fs::remove_all(scratch);
  bool allWhole = true;
  for (const int kept : {0, 1}) {
    allWhole = allWhole && up[kept].allWhole && down[kept].allWhole;
    for (std::size_t t = 0; t < kTools; ++t) allWhole = allWhole && sshUp[kept][t].allWhole && sshDown[kept][t].allWhole;
  }
  return !failed && allWhole ? 0 : 1;
}
