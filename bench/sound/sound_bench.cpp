// Session sound through the real library on loopback: the time from a tone's
// onset on the host's microphone to its onset on the viewer's output, next to
// a plain relay (the same capture and playback settings, no session) measured
// in the same run; and the CPU each side spends on one second of sound.
//
// A PulseAudio daemon of the bench's own: the host's microphone is the
// monitor of a null sink the bench plays tone bursts into; the viewer plays
// to another null sink whose monitor the bench records.
#include <dirent.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/core_library.h"
#include "support/program_arguments.h"
#include "support/pulse_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using hv::test::ChildProcess;
using hv::test::CoreLibrary;

constexpr int kRate = 16000;
constexpr int kChunk = 80;  // 5 ms

pa_simple* openStream(pa_stream_direction_t direction, const char* device, std::uint32_t bytes) {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
  pa_buffer_attr attributes;
  std::memset(&attributes, 0xFF, sizeof attributes);
  if (direction == PA_STREAM_RECORD) {
    attributes.fragsize = bytes;
  } else {
    attributes.tlength = bytes;
    attributes.prebuf = 2 * kChunk;
    attributes.minreq = 2 * kChunk;
  }
  int error = 0;
  pa_simple* stream =
      pa_simple_new(nullptr, "halvio-bench", direction, device, "bench", &spec, nullptr, &attributes, &error);
  if (stream == nullptr) throw std::runtime_error(std::string("pulse: ") + pa_strerror(error));
  return stream;
}

// Onsets of loud sound (after at least 300 ms of quiet) on a monitor, as
// times on the steady clock.
class OnsetRecorder {
 public:
  explicit OnsetRecorder(const char* source) : stream(openStream(PA_STREAM_RECORD, source, 2 * kChunk)) {
    worker = std::thread([this] { run(); });
  }
  ~OnsetRecorder() {
    stopping = true;
    worker.join();
    pa_simple_free(stream);
  }
  std::vector<Clock::time_point> onsets() {
    std::lock_guard guard(lock);
    return found;
  }

 private:
  void run() {
    std::int16_t chunk[kChunk];
    int quiet = 0;
    while (!stopping) {
      int error = 0;
      if (pa_simple_read(stream, chunk, sizeof chunk, &error) < 0) return;
      const auto now = Clock::now();
      for (int i = 0; i < kChunk; ++i) {
        if (std::abs(int(chunk[i])) > 3000) {
          if (quiet >= kRate * 3 / 10) {
            std::lock_guard guard(lock);
            found.push_back(now - std::chrono::microseconds((kChunk - i) * 1000000LL / kRate));
          }
          quiet = 0;
        } else {
          ++quiet;
        }
      }
    }
  }
  pa_simple* stream;
  std::thread worker;
  std::atomic<bool> stopping{false};
  std::mutex lock;
  std::vector<Clock::time_point> found;
};

// Plays bursts of a 1 kHz tone (200 ms) with 800 ms of silence between them.
void playBursts(const char* sink, int count) {
  pa_simple* stream = openStream(PA_STREAM_PLAYBACK, sink, 4 * kChunk);
  std::int16_t chunk[kChunk];
  long sample = 0;
  for (int burst = 0; burst < count; ++burst)
    for (int piece = 0; piece < kRate / kChunk; ++piece) {
      for (int i = 0; i < kChunk; ++i, ++sample)
        chunk[i] = piece < kRate / kChunk / 5 ? std::int16_t(16000 * std::sin(2 * M_PI * 1000 * sample / kRate)) : 0;
      int error = 0;
      pa_simple_write(stream, chunk, sizeof chunk, &error);
    }
  int error = 0;
  pa_simple_drain(stream, &error);
  pa_simple_free(stream);
}

// The plain relay: the library's capture and playback settings (10 ms
// pieces, at most 160 ms queued) with nothing in between.
void relay(std::atomic<bool>& stop) {
  pa_simple* in = openStream(PA_STREAM_RECORD, "bsrc.monitor", 2 * 160);
  pa_simple* out = openStream(PA_STREAM_PLAYBACK, "out", 2 * 2560);
  std::int16_t packet[320];
  while (!stop) {
    int error = 0;
    if (pa_simple_read(in, packet, sizeof packet, &error) < 0) break;
    pa_simple_write(out, packet, sizeof packet, &error);
  }
  pa_simple_free(in);
  pa_simple_free(out);
}

struct Latency {
  double median = 0, p90 = 0;
  std::size_t pairs = 0;
};

Latency measure(int bursts) {
  OnsetRecorder source("bsrc.monitor"), output("out.monitor");
  std::this_thread::sleep_for(500ms);
  playBursts("bsrc", bursts);
  std::this_thread::sleep_for(700ms);
  const auto starts = source.onsets(), ends = output.onsets();
  std::vector<double> delays;
  for (const auto start : starts) {
    const auto end = std::find_if(ends.begin(), ends.end(), [&](auto t) { return t >= start - 20ms; });
    if (end != ends.end() && *end - start < 900ms)
      delays.push_back(std::chrono::duration<double, std::milli>(*end - start).count());
  }
  Latency result;
  result.pairs = delays.size();
  if (delays.empty()) return result;
  std::sort(delays.begin(), delays.end());
  result.median = delays[delays.size() / 2];
  result.p90 = delays[delays.size() * 9 / 10];
  return result;
}

// CPU time of every live thread of a process, in seconds, from the
// scheduler's nanosecond counts.
double cpuSeconds(int pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  if (DIR* tasks = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream stat(folder + "/" + entry->d_name + "/schedstat");
      double ns = 0;
      stat >> ns;
      total += ns / 1e9;
    }
    closedir(tasks);
  }
  return total;
}

std::string hostCommand(ChildProcess& host, const std::string& json) {
  host.writeLine("command " + json);
  return host.expect("REPLY ");
}

// Reads the host's output on, so its level events never fill the pipe.
class Drain {
 public:
  explicit Drain(ChildProcess& host) : host(host) {}
  void run(std::chrono::milliseconds length) {
    const auto end = Clock::now() + length;
    while (Clock::now() < end) host.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
  }

 private:
  ChildProcess& host;
};

}  // namespace

int main(int argc, char** argv) {
  const char* const usage =
      "usage: sound_bench [bursts]\nTimes tone-onset latency through a session next to a plain relay, and CPU per "
      "second of sound.";
  hv::test::checkArguments(argc, argv, usage, 0, 1);
  hv::test::flushEveryLine();
  const int bursts = argc > 1 ? hv::test::integerArgument(argv[1], usage) : 20;
  hv::test::isolateSoundServer();
  hv::test::isolateUserFolders();
  hv::test::PulseServer server(440,
                               "load-module module-null-sink sink_name=bsrc\nset-default-source bsrc.monitor\n");
  const auto& core = CoreLibrary::load();

  // The floor: the relay, in the same run, on the same server.
  Latency floor;
  {
    std::atomic<bool> stop{false};
    std::thread relayThread([&] { relay(stop); });
    std::this_thread::sleep_for(2500ms);  // the source sink's first long block
    floor = measure(bursts);
    stop = true;
    relayThread.join();
  }

  ChildProcess host("halvio-test-host", {"1"});
  Drain drain(host);
  const std::string code = host.expect("READY ");
  void* connection = core.connect(hv::test::utf16(code).c_str(), nullptr, nullptr);
  if (connection == nullptr) {
    std::fprintf(stderr, "connect failed\n");
    return 1;
  }
  drain.run(1000ms);

  // CPU: the same session with sound off, then on.
  constexpr auto kWindow = 10s;
  const auto window = std::chrono::duration<double>(kWindow).count();
  double hostOff = cpuSeconds(host.pid()), viewerOff = cpuSeconds(getpid());
  drain.run(kWindow);
  hostOff = cpuSeconds(host.pid()) - hostOff;
  viewerOff = cpuSeconds(getpid()) - viewerOff;
  hostCommand(host, R"({"Kind":"audio","Microphone":true})");
  core.call(core.request, connection, R"({"Kind":"audio-options","Playback":true})");
  drain.run(1000ms);
  double hostOn = cpuSeconds(host.pid()), viewerOn = cpuSeconds(getpid());
  drain.run(kWindow);
  hostOn = cpuSeconds(host.pid()) - hostOn;
  viewerOn = cpuSeconds(getpid()) - viewerOn;

  Latency session;
  std::thread reader([&] { drain.run(std::chrono::milliseconds(bursts * 1000 + 4000)); });
  session = measure(bursts);
  reader.join();
  core.close(connection);
  host.writeLine("quit");

  std::printf("capture-to-playback latency, %d tone bursts (onset on the microphone to onset on the output):\n",
              bursts);
  std::printf("  session:     median %.1f ms, p90 %.1f ms (%zu bursts matched)\n", session.median, session.p90,
              session.pairs);
  std::printf("  plain relay: median %.1f ms, p90 %.1f ms (%zu bursts matched)\n", floor.median, floor.p90,
              floor.pairs);
  if (floor.median > 0)
    std::printf("  ratio session / relay: %.2f; session adds %.1f ms\n", session.median / floor.median,
                session.median - floor.median);
  std::printf("CPU per second of sound (%.0f s with sound against %.0f s without, same session):\n", window, window);
  std::printf("  host:   %.2f %% of one core (%.2f %% without sound)\n", 100 * (hostOn - hostOff) / window,
              100 * hostOff / window);
  std::printf("  viewer: %.2f %% of one core (%.2f %% without sound)\n", 100 * (viewerOn - viewerOff) / window,
              100 * viewerOff / window);
  return 0;
}
