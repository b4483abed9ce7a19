#pragma once
// A PulseAudio daemon of the test's own: a private runtime folder, its
// socket named through PULSE_SERVER, a null sink "out" as the default output
// and, as the default input, the monitor of a null sink "src" that a sine
// generator plays into, ended by its pid. (The server's sine source renders
// in two-second blocks, which no microphone does; a null sink's monitor
// follows the latency its streams ask for.)
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct pa_simple;

namespace hv::test {

// Points this process's sound clients, and the programs it starts, at a
// socket in a fresh folder where no server runs yet. Call before any thread
// starts (it sets the environment); returns the folder.
std::filesystem::path isolateSoundServer();

class PulseServer {
 public:
  // extraScript: more daemon commands after the defaults, e.g. another sink.
  explicit PulseServer(int toneHz = 440, const std::string& extraScript = "");
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Ends the daemon at once, as a crash would.
  void kill();
  pid_t pid() const { return daemon; }
  // Runs pactl against this server; returns its output, throws on failure.
  std::string control(const std::vector<std::string>& arguments);
  // Takes the default source away, as unplugging a microphone would.
  void removeMicrophone();

 private:
  void warm();
  void endReaders();
  pid_t daemon = -1;
  std::vector<pid_t> readers;
};

// A recording stream on a source, 16 kHz mono 16-bit: it records from the
// moment it exists, so sound played after that is all in what read() gets,
// however long the stream took to open on a loaded machine.
class SourceRecorder {
 public:
  explicit SourceRecorder(const std::string& source);
  ~SourceRecorder();
  SourceRecorder(const SourceRecorder&) = delete;
  SourceRecorder& operator=(const SourceRecorder&) = delete;
  // The next `length` of sound since the stream opened or the last read.
  std::vector<std::int16_t> read(std::chrono::milliseconds length);

 private:
  pa_simple* stream = nullptr;
};

// Records a source as 16 kHz mono 16-bit samples for the given time.
std::vector<std::int16_t> recordSource(const std::string& source, std::chrono::milliseconds length);

// The frequency of the loudest tone in the samples (16 kHz), from the
// median period between crossings of zero; 0 for silence.
double toneFrequency(const std::vector<std::int16_t>& samples);

// Events per second over the given arrival times, as the slope of a least-
// squares line through them: a late batch that the sender then caught up
// on moves it far less than comparing the first and last time would.
double ratePerSecond(const std::vector<std::chrono::steady_clock::time_point>& arrivals);

}  // namespace hv::test
