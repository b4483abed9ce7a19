/*
 * Runs a private PulseAudio daemon for tests. isolateSoundServer creates one temporary folder per
 * process and points the client variables at it, so every server and tool uses the same socket
 * path. The PulseServer constructor writes a startup script with an output null sink and a source
 * null sink fed by a sine tone, starts the daemon, polls its socket and then warms both sinks with
 * parec readers. control runs pactl, and removeMicrophone uses it to unload the source sink's
 * module. SourceRecorder records 16 kHz mono 16-bit samples, which toneFrequency and ratePerSecond
 * analyze.
 */
#include "support/pulse_server.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/child_process.h"
#include "support/temp_folder.h"

extern char** environ;

namespace hv::test {
namespace {

using namespace std::chrono_literals;

// A function-local static: one folder per process, shared by isolateSoundServer, kill and control.
std::filesystem::path& runtimeFolder() {
  static std::filesystem::path folder;
  return folder;
}

bool answers(const std::filesystem::path& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most size − 1 characters into the zeroed address, so the path stays terminated.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// This process's environment, for the server's tools: they find the
// server through PULSE_SERVER.
std::vector<std::string> currentEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace

std::filesystem::path isolateSoundServer() {
  auto& folder = runtimeFolder();
  // Only the first call sets the variables; later servers reuse the same folder and socket path.
  if (folder.empty()) {
    folder = makeTempFolder("halvio-pulse");
    ::setenv("PULSE_SERVER", ("unix:" + (folder / "native").string()).c_str(), 1);
    // The client's cookie and configuration stay in the folder as well.
    ::setenv("PULSE_COOKIE", (folder / "cookie").c_str(), 1);
    ::setenv("PULSE_CLIENTCONFIG", (folder / "client.conf").c_str(), 1);
    // Without autospawn, clients fail while the daemon is down instead of starting one of their
    // own.
    std::ofstream(folder / "client.conf") << "autospawn = no\n";
  }
  return folder;
}

PulseServer::PulseServer(int toneHz, const std::string& extraScript) {
  const auto folder = isolateSoundServer();
  const auto socketPath = folder / "native";
  // A socket file left by an earlier server is removed before the new daemon creates it.
  std::filesystem::remove(socketPath);
  {
    std::ofstream script(folder / "script.pa");
    script << "load-module module-native-protocol-unix socket=" << socketPath.string() << " auth-anonymous=1\n"
           << "load-module module-null-sink sink_name=out\n"
           << "load-module module-null-sink sink_name=src\n"
           << "load-module module-sine sink=src frequency=" << toneHz << "\n"
           << "set-default-sink out\n"
           << "set-default-source src.monitor\n"
           << extraScript;
  }
  const std::string scriptArgument = "--file=" + (folder / "script.pa").string();
  std::vector<std::string> arguments = {"--daemonize=no",      "--exit-idle-time=-1", "-n",
                                        scriptArgument,        "--use-pid-file=no",   "--log-target=stderr",
                                        "--disallow-exit",     "--no-cpu-limit"};
  // The daemon's runtime, state, home and configuration all point into the folder, away from the
  // user's own sound setup.
  std::vector<std::string> environment = {"PULSE_RUNTIME_PATH=" + folder.string(),
                                          "PULSE_STATE_PATH=" + folder.string(), "HOME=" + folder.string(),
                                          "XDG_CONFIG_HOME=" + folder.string(), "PATH=/usr/bin:/bin"};
  daemon = spawnProgram("/usr/bin/pulseaudio", arguments, environment, "/dev/null", (folder / "daemon.log").string());
  // Bounded: a daemon that does not answer within 20 s fails the test.
  for (int attempt = 0; attempt < 400; ++attempt) {
    if (answers(socketPath)) {
      warm();
      return;
    }
    int status = 0;
    // A daemon that has already exited is detected at once rather than after the full wait.
    if (::waitpid(daemon, &status, WNOHANG) == daemon) {
      daemon = -1;
      throw std::runtime_error("pulseaudio ended at start; see " + (folder / "daemon.log").string());
    }
    std::this_thread::sleep_for(50ms);
  }
  // A constructor that throws runs no destructor, so the daemon is killed here.
  kill();
  throw std::runtime_error("pulseaudio did not answer");
}

void PulseServer::warm() {
  // A null sink renders blocks as long as the shortest latency its streams
  // ask for, and two seconds without any: a stream asking for 10 ms on each
  // monitor for the server's whole life keeps both sinks at a microphone's
  // pace once the first long block has passed.
  for (const char* monitor : {"out.monitor", "src.monitor"})
    readers.push_back(
        spawnProgram("/usr/bin/parec", {"--latency-msec=10", "--raw", "-d", monitor}, currentEnvironment()));
  // 2200 ms outlasts the first two-second block a sink renders before the 10 ms readers take
  // effect.
  std::this_thread::sleep_for(2200ms);
}

void PulseServer::endReaders() {
  for (const pid_t reader : readers) {
    ::kill(reader, SIGKILL);
    int status = 0;
    ::waitpid(reader, &status, 0);
  }
  readers.clear();
}

PulseServer::~PulseServer() {
  endReaders();
  if (daemon > 0) {
    ::kill(daemon, SIGTERM);
    int status = 0;
    // Bounded: a daemon that ignores the request is killed.
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (::waitpid(daemon, &status, WNOHANG) == daemon) return;
      std::this_thread::sleep_for(20ms);
    }
    kill();
  }
}

void PulseServer::kill() {
  endReaders();
  // daemon ≤ 0 means none is running or it was already reaped, so kill may be called more than
  // once.
  if (daemon <= 0) return;
  ::kill(daemon, SIGKILL);
  int status = 0;
  ::waitpid(daemon, &status, 0);
  daemon = -1;
  std::filesystem::remove(runtimeFolder() / "native");
}

std::string PulseServer::control(const std::vector<std::string>& arguments) {
  // Each call overwrites the same output file in the shared folder.
  const auto output = runtimeFolder() / "pactl.out";
  const pid_t tool = spawnProgram("/usr/bin/pactl", arguments, currentEnvironment(), output.string());
  int status = 0;
  // A tool that ends by a signal or with a nonzero status throws, and its output is not read.
  if (::waitpid(tool, &status, 0) != tool || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("pactl failed");
  std::ifstream file(output);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void PulseServer::removeMicrophone() {
  // The null sink whose monitor is the default source; without module
  // that moves streams, its capture streams are ended with it.
  const std::string modules = control({"list", "short", "modules"});
  std::size_t line = 0;
  while (line < modules.size()) {
    const std::size_t end = std::min(modules.find('\n', line), modules.size());
    // Each entry of pactl's short module list is tab-separated with the module index first, so the
    // text before the first tab is the index to unload.
    const std::string entry = modules.substr(line, end - line);
    if (entry.find("sink_name=src") != std::string::npos) {
      control({"unload-module", entry.substr(0, entry.find('\t'))});
      return;
    }
    line = end + 1;
  }
  // Reached when no module line names the source sink, for example after it was already removed.
  throw std::runtime_error("no microphone module");
}

SourceRecorder::SourceRecorder(const std::string& source) {
  // 16000 Hz mono 16-bit little-endian: 16 samples or 32 bytes per millisecond.
  const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
  pa_buffer_attr attributes;
  // All bytes 0xFF set every field to (uint32_t)-1, which PulseAudio takes as "server default";
  // only fragsize is then set, to 640 bytes = 320 samples = 20 ms.
  std::memset(&attributes, 0xFF, sizeof attributes);
  attributes.fragsize = 640;
  int error = 0;
  stream = pa_simple_new(nullptr, "halvio-test", PA_STREAM_RECORD, source.c_str(), "record", &spec, nullptr,
                         &attributes, &error);
  if (stream == nullptr) throw std::runtime_error(std::string("record: ") + pa_strerror(error));
}

SourceRecorder::~SourceRecorder() { pa_simple_free(stream); }

std::vector<std::int16_t> SourceRecorder::read(std::chrono::milliseconds length) {
  // 16 samples per millisecond: 500 ms gives 8000 samples, read as 16000 bytes.
  std::vector<std::int16_t> samples(std::size_t(length.count()) * 16);
  int error = 0;
  if (pa_simple_read(stream, samples.data(), samples.size() * 2, &error) < 0)
    throw std::runtime_error(std::string("record: ") + pa_strerror(error));
  return samples;
}

std::vector<std::int16_t> recordSource(const std::string& source, std::chrono::milliseconds length) {
  // A fresh stream per call, so the recording starts when the call is made.
  return SourceRecorder(source).read(length);
}

double toneFrequency(const std::vector<std::int16_t>& samples) {
  // Rising crossings with some hysteresis, so that the steps of µ-law
  // around zero are not counted; the median period between them, so that a
  // gap in the sound (a late packet on a loaded machine) does not count.
  int peak = 0;
  for (const auto sample : samples) peak = std::max(peak, std::abs(int(sample)));
  // A peak below 64 is treated as silence.
  if (peak < 64) return 0;
  const int threshold = peak / 4;
  int state = 0;
  std::vector<std::size_t> rises;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] > threshold && state <= 0) {
      // Only a rise after a dip below −threshold counts, so the first crossing out of the start
      // state (0) is not recorded.
      if (state < 0) rises.push_back(i);
      state = 1;
    } else if (samples[i] < -threshold) {
      state = -1;
    }
  }
  // At least three rises are needed for two periods.
  if (rises.size() < 3) return 0;
  std::vector<std::size_t> periods;
  for (std::size_t i = 1; i < rises.size(); ++i) periods.push_back(rises[i] - rises[i - 1]);
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  // The median period is at index size/2, the upper middle one for an even count; a 440 Hz tone
  // gives periods of about 36 samples and 16000 / 36 ≈ 444 Hz.
  return 16000.0 / double(periods[periods.size() / 2]);
}

// Arrivals per second as the least-squares slope of arrival index against seconds since the first
// arrival: arrivals at 0, 0.1 and 0.2 s give 0.6 / 0.06 = 10.
double ratePerSecond(const std::vector<std::chrono::steady_clock::time_point>& arrivals) {
  if (arrivals.size() < 2) return 0;
  const double n = double(arrivals.size());
  double sumT = 0, sumI = 0, sumTT = 0, sumTI = 0;
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    const double t = std::chrono::duration<double>(arrivals[i] - arrivals.front()).count();
    sumT += t;
    sumI += double(i);
    sumTT += t * t;
    sumTI += t * double(i);
  }
  const double spread = n * sumTT - sumT * sumT;
  // spread is 0 when all arrivals share one instant, and the rate is then reported as 0.
  return spread > 0 ? (n * sumTI - sumT * sumI) / spread : 0;
}

}  // namespace hv::test
