#include "shell/embedded_cloud.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kListenWait = std::chrono::seconds(10);
constexpr auto kStopWait = std::chrono::seconds(5);
constexpr std::string_view kListening = "halvio-cloud listening on";

void report(std::string const& text) { std::fprintf(stderr, "Halvio: %s\n", text.c_str()); }

// Reads the child's output until the listening line, the end of the output
// or the deadline. True on the listening line.
bool waitListening(int fd, Clock::time_point deadline) {
  std::string buffered;
  char chunk[512];
  for (;;) {
    for (size_t end; (end = buffered.find('\n')) != std::string::npos; buffered.erase(0, end + 1))
      if (buffered.compare(0, kListening.size(), kListening) == 0) return true;
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    struct pollfd p {fd, POLLIN, 0};
    int const ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t const n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffered.append(chunk, static_cast<size_t>(n));
  }
}

// Status of a child that has ended within the wait, or nothing.
std::optional<int> waitExit(pid_t pid, Clock::duration wait) {
  auto const deadline = Clock::now() + wait;
  for (;;) {
    int status = 0;
    pid_t const done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return status;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

EmbeddedCloud EmbeddedCloud::launch(std::filesystem::path const& programFolder,
                                    std::optional<std::filesystem::path> const& userFolder) {
  EmbeddedCloud cloud;
  char const* configured = std::getenv("HALVIO_CLOUD_CONFIG");
  std::error_code error;
  if ((configured && *configured) || std::filesystem::exists(programFolder / "cloud.json", error)) return cloud;
  if (!userFolder) {
    report("yerel bulut arka ucu başlatılamadı: kullanıcı klasörü yok.");
    return cloud;
  }
  std::filesystem::path const program = programFolder / "halvio-cloud";
  std::filesystem::path const data = *userFolder / "halvio-cloud";
  std::filesystem::path const clientConfig = data / "client.json";

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    report("yerel bulut arka ucu başlatılamadı: pipe.");
    return cloud;
  }
  std::string const programText = program.string(), dataText = data.string(), configText = clientConfig.string();
  char const* argv[] = {programText.c_str(), "--data", dataText.c_str(), "--port", "0", "--write-config",
                        configText.c_str(), nullptr};
  pid_t const parent = ::getpid();
  // vfork: the child only sets itself up and execs, and a fork would copy
  // the page tables and make every page the start writes next fault again.
  pid_t const pid = ::vfork();
  if (pid == 0) {
    // The back end ends with the program, also when the program is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  if (pid < 0) {
    ::close(pipeFds[0]);
    report("yerel bulut arka ucu başlatılamadı: fork.");
    return cloud;
  }
  cloud.pid_ = pid;
  cloud.output_ = pipeFds[0];
  cloud.clientConfig_ = clientConfig;
  cloud.program_ = program;
  // Set now, while no other thread runs; nothing reads it before
  // awaitListening has settled which file it is.
  ::setenv("HALVIO_CLOUD_CONFIG", configText.c_str(), 1);
  return cloud;
}

void EmbeddedCloud::awaitListening() {
  if (output_ < 0) return;
  if (waitListening(output_, Clock::now() + kListenWait)) {
    // Nothing more is read: a later line must not fill the pipe and block
    // the back end (it ignores SIGPIPE).
    ::close(std::exchange(output_, -1));
    return;
  }
  // Not listening: ended (its folder in use by another back end, or it could
  // not start) or too slow. Either way this child is not used.
  ::close(std::exchange(output_, -1));
  pid_t const pid = pid_;
  stop();
  auto const status = waitExit(pid, kStopWait);
  if (!status) {
    ::kill(pid, SIGKILL);
    waitExit(pid, std::chrono::hours(1));
  }
  pid_ = -1;
  std::error_code error;
  bool const inUse = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 1;
  if (inUse && std::filesystem::exists(clientConfig_, error)) return;
  // The variable already names this file: without it the core must find no
  // configuration, not an earlier run's address.
  std::filesystem::remove(clientConfig_, error);
  report("yerel bulut arka ucu başlatılamadı (" + program_.string() + ").");
}

EmbeddedCloud::EmbeddedCloud(EmbeddedCloud&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_(std::exchange(other.output_, -1)),
      clientConfig_(std::move(other.clientConfig_)),
      program_(std::move(other.program_)) {}

EmbeddedCloud& EmbeddedCloud::operator=(EmbeddedCloud&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    output_ = std::exchange(other.output_, -1);
    clientConfig_ = std::move(other.clientConfig_);
    program_ = std::move(other.program_);
  }
  return *this;
}

EmbeddedCloud::~EmbeddedCloud() { release(); }

void EmbeddedCloud::release() {
  if (pid_ > 0) {
    stop();
    finish();
  }
  if (output_ >= 0) ::close(output_);
  output_ = -1;
}

void EmbeddedCloud::stop() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

void EmbeddedCloud::finish() {
  if (pid_ <= 0) return;
  if (!waitExit(pid_, kStopWait)) {
    ::kill(pid_, SIGKILL);
    waitExit(pid_, std::chrono::hours(1));
  }
  pid_ = -1;
}
