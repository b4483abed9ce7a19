// Throughput of one 256 MiB file through the real host and viewer of the
// library over 127.0.0.1, upload and download, next to scp of the same file
// to an sshd of our own on a free loopback port: the peer. Beside them, the
// TLS library's own record layer driven directly, one way, with the suite the
// session channel prefers, carrying the file's Base64 text, printed as the
// file bytes per second it allows: about what the channel could reach while
// the library protected its records, before the channel took them over (see
// session/tls_records.h). scp is what the ratios compare with. The three take
// turns, round after round, so that a busy machine weighs on all alike. Last,
// what the cipher alone costs per MiB: the TLS library's, the channel's
// records', and the OpenSSL that scp runs.
//
//   transfer_bench [--only upload|download] [--no-scp] [--rounds N]
//
// --only runs one direction (a download then starts from a copy placed in the
// share) and --no-scp leaves scp and the library's records out: both keep a profile to
// what is looked at.
#include <fcntl.h>
#include <mbedtls/ccm.h>
#include <mbedtls/chachapoly.h>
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
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/program_arguments.h"
#include "base/utilities.h"
#include "bench/support/direct_tls.h"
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

struct Options {
  bool upload = true, download = true, scp = true;
  int rounds = 3;
};

double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// On-processor seconds of every thread of this process so far, by thread id,
// through each thread's own CPU clock (nanoseconds, unlike /proc's ticks).
std::map<long, double> threadCpuSeconds() {
  std::map<long, double> seconds;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/task", error)) {
    const long tid = std::atol(entry.path().filename().c_str());
    // The kernel's encoding of a per-thread scheduler clock of another thread.
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned long>(tid) << 3) | 6);
    timespec spent{};
    if (tid > 0 && ::clock_gettime(clock, &spent) == 0) seconds[tid] = double(spent.tv_sec) + double(spent.tv_nsec) / 1e9;
  }
  return seconds;
}

// The thread that worked longest between two snapshots: on an idle machine
// a transfer cannot run faster than its busiest thread gets through its part,
// and unlike the rate this figure barely moves with the machine's load.
double busiestThreadSeconds(const std::map<long, double>& before, const std::map<long, double>& after) {
  double most = 0;
  for (const auto& [tid, seconds] : after) {
    const auto earlier = before.find(tid);
    most = std::max(most, seconds - (earlier == before.end() ? 0.0 : earlier->second));
  }
  return most;
}

// One host sharing a folder and one viewer connected to it through the
// library's exports, kept for every round.
class LibraryPeer {
 public:
  LibraryPeer(const fs::path& scratch, const fs::path& source) : source(source), share(scratch / "share"), scratch(scratch) {
    fs::create_directories(share);
    hv::platform::useDesktop(std::make_shared<hv::bench::StillDesktop>());
    host = hv_host(nullptr, [](void*, const char16_t*) { return 1 | 4; }, nullptr, hv::toWide(share.string()).c_str());
    command(host, nlohmann::json({{"Kind", "start"}, {"Port", hv::test::freeLoopbackPort()}, {"Folder", share.string()}}).dump());
    auto status = nlohmann::json::parse(command(host, R"({"Kind":"info","Address":"127.0.0.1"})"));
    status["Invitation"]["LocalHost"] = "127.0.0.1";
    viewer = hv_connect(hv::toWide(hv::base64Encode(status["Invitation"].dump())).c_str(), nullptr, nullptr);
  }
  ~LibraryPeer() {
    if (viewer != nullptr) hv_close(viewer);
    hv_close(host);
    hv::platform::useDesktop(nullptr);
  }
  bool connected() const { return viewer != nullptr; }

  // Processor time of this process (host and viewer, every thread, user and
  // system) per transfer: what a busy machine's throughput depends on.
  std::vector<double> uploadCpu, downloadCpu;
  // Processor time of the busiest single thread per transfer.
  std::vector<double> uploadBusiest, downloadBusiest;

  // MB/s of one upload into the share, 0 when it failed.
  double upload() {
    fs::remove(share / "up.bin");
    const auto started = Clock::now();
    const double cpuBefore = processCpuSeconds();
    const auto threadsBefore = threadCpuSeconds();
    const std::string reply = transfer(viewer, {{"Kind", "upload"}, {"Local", source.string()}, {"Remote", "up.bin"}});
    const auto spent = Clock::now() - started;
    uploadCpu.push_back(processCpuSeconds() - cpuBefore);
    uploadBusiest.push_back(busiestThreadSeconds(threadsBefore, threadCpuSeconds()));
    if (reply != "{}") std::printf("upload failed: %s\n", reply.c_str());
    return reply == "{}" && fs::file_size(share / "up.bin") == kFileSize ? megabytesPerSecond(spent) : 0;
  }
  // MB/s of one download of the file in the share (a copy of the source
  // when no upload put it there), 0 when it failed.
  double download() {
    if (!fs::exists(share / "up.bin")) fs::copy_file(source, share / "up.bin");
    const fs::path back = scratch / "down.bin";
    fs::remove(back);
    const auto started = Clock::now();
    const double cpuBefore = processCpuSeconds();
    const auto threadsBefore = threadCpuSeconds();
    const std::string reply = transfer(viewer, {{"Kind", "download"}, {"Remote", "up.bin"}, {"Local", back.string()}});
    const auto spent = Clock::now() - started;
    downloadCpu.push_back(processCpuSeconds() - cpuBefore);
    downloadBusiest.push_back(busiestThreadSeconds(threadsBefore, threadCpuSeconds()));
    if (reply != "{}") std::printf("download failed: %s\n", reply.c_str());
    const bool whole = reply == "{}" && fs::file_size(back) == kFileSize;
    fs::remove(back);
    return whole ? megabytesPerSecond(spent) : 0;
  }

 private:
  const fs::path source, share, scratch;
  void* host = nullptr;
  void* viewer = nullptr;
};

// A throw-away sshd on a free loopback port, with its own host and user keys
// and no system configuration; ended by its pid.
class ScpPeer {
 public:
  ScpPeer(const fs::path& scratch, const fs::path& source) : scratch(scratch), source(source) {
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
    const int port = hv::test::freeLoopbackPort();
    sshd = spawn({"/usr/sbin/sshd", "-D", "-e", "-f", "/dev/null", "-o", "ListenAddress=127.0.0.1", "-o",
                  "Port=" + std::to_string(port), "-o", "HostKey=" + (keys / "host").string(), "-o",
                  "AuthorizedKeysFile=" + (keys / "authorized_keys").string(), "-o", "StrictModes=no", "-o",
                  "PidFile=none", "-o", "UsePAM=no", "-o", "PasswordAuthentication=no", "-o",
                  "KbdInteractiveAuthentication=no", "-o", "PermitRootLogin=prohibit-password", "-o",
                  "Subsystem=sftp internal-sftp", "-o", "LogLevel=ERROR"},
                 true);
    if (sshd <= 0) {
      std::printf("sshd did not start: is openssh-server installed?\n");
      return;
    }
    for (int i = 0; i < 200 && !hv::test::acceptsOnLoopback(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const passwd* user = ::getpwuid(::geteuid());
    remote = std::string(user != nullptr ? user->pw_name : "root") + "@127.0.0.1:";
    scp = {"scp", "-q", "-F", "/dev/null", "-P", std::to_string(port), "-i", (keys / "user").string(), "-o",
           "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
           "UserKnownHostsFile=/dev/null"};
  }
  ~ScpPeer() {
    if (sshd <= 0) return;
    ::kill(sshd, SIGTERM);
    ::waitpid(sshd, nullptr, 0);
  }
  double upload() { return copy(source.string(), remote + (scratch / "scp-up.bin").string(), scratch / "scp-up.bin"); }
  double download() { return copy(remote + source.string(), (scratch / "scp-down.bin").string(), scratch / "scp-down.bin"); }

 private:
  double copy(const std::string& from, const std::string& to, const fs::path& landed) {
    if (sshd <= 0) return 0;
    auto arguments = scp;
    arguments.push_back(from);
    arguments.push_back(to);
    const auto started = Clock::now();
    const bool copied = run(arguments);
    const auto spent = Clock::now() - started;
    const bool whole = copied && fs::exists(landed) && fs::file_size(landed) == kFileSize;
    fs::remove(landed);
    return whole ? megabytesPerSecond(spent) : 0;
  }

  const fs::path scratch, source;
  pid_t sshd = -1;
  std::string remote;
  std::vector<std::string> scp;
};

struct Samples {
  std::vector<double> values;
  double best() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
  double median() const {
    if (values.empty()) return 0;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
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
  const char* const usage = "usage: transfer_bench [--only upload|download] [--no-scp] [--rounds N]";
  hv::test::checkArguments(argc, argv, usage, 0, 5);
  hv::test::flushEveryLine();
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--no-scp") {
      options.scp = false;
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
  Samples up, down, scpUp, scpDown, libraryAlone, upCpu, downCpu, upBusiest, downBusiest;
  bool failed = false;
  {
    LibraryPeer library(scratch, source);
    std::unique_ptr<ScpPeer> scp = options.scp ? std::make_unique<ScpPeer>(scratch, source) : nullptr;
    hv::Identity identity;
    if (!library.connected()) {
      std::printf("the viewer could not connect\n");
      failed = true;
    }
    for (int round = 0; round < options.rounds && !failed; ++round) {
      if (options.upload) {
        up.values.push_back(library.upload());
        if (scp) scpUp.values.push_back(scp->upload());
      }
      if (options.download) {
        down.values.push_back(library.download());
        if (scp) scpDown.values.push_back(scp->download());
      }
      if (scp) libraryAlone.values.push_back(libraryRecords(identity));
    }
    upCpu.values = library.uploadCpu;
    downCpu.values = library.downloadCpu;
    upBusiest.values = library.uploadBusiest;
    downBusiest.values = library.downloadBusiest;
  }
  std::printf("256 MiB file over 127.0.0.1, %d rounds taking turns, MB/s (10^6 bytes), set-up included\n",
              options.rounds);
  std::printf("%-10s %10s %10s %10s %8s %8s\n", "", "halvio", "scp", "lib+b64", "/scp", "/lib");
  const auto line = [&](const char* name, const Samples& ours, const Samples& theirs) {
    for (const bool best : {true, false}) {
      const double a = best ? ours.best() : ours.median(), b = best ? theirs.best() : theirs.median();
      const double f = best ? libraryAlone.best() : libraryAlone.median();
      std::printf("%-10s %10.1f %10.1f %10.1f %8.2f %8.2f\n", (std::string(name) + (best ? " best" : " med.")).c_str(),
                  a, b, f, b > 0 ? a / b : 0.0, f > 0 ? a / f : 0.0);
    }
  };
  if (options.upload) line("upload", up, scpUp);
  if (options.download) line("download", down, scpDown);
  if (options.upload && options.download && !up.values.empty())
    std::printf("download / upload: best %.2f, median %.2f\n", down.best() / up.best(), down.median() / up.median());
  std::printf("processor time of host and viewer together per transfer, median: upload %.2f s, download %.2f s\n",
              upCpu.median(), downCpu.median());
  // The median of a time is the median of the rate it gives.
  const auto allowed = [](const Samples& busiest) { return busiest.median() > 0 ? double(kFileSize) / 1e6 / busiest.median() : 0.0; };
  std::printf("busiest single thread per transfer, median: upload %.2f s, download %.2f s; the MB/s that thread\n"
              "allows when it has a processor to itself: upload %.1f, download %.1f\n",
              upBusiest.median(), downBusiest.median(), allowed(upBusiest), allowed(downBusiest));
  std::printf("lib+b64: the TLS library's own records alone with suite %s, one way, the file's\n"
              "Base64 text, as file bytes: the channel's earlier path, not a floor. scp is the peer.\n",
              mbedtls_ssl_get_ciphersuite_name(kChannelSuite));
  if (options.scp) {
    printSuiteCosts();
    printCipherCosts();
  }
  fs::remove_all(scratch);
  const auto allGood = [](const Samples& samples) {
    return std::all_of(samples.values.begin(), samples.values.end(), [](double v) { return v > 0; });
  };
  return !failed && allGood(up) && allGood(down) ? 0 : 1;
}
