// The session's sound against a PulseAudio daemon of the test's own (a sine
// source as the microphone, a null sink as the output), and without any.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

#include "base/utilities.h"
#include "sound/audio_session.h"
#include "sound/mulaw.h"
#include "support/pulse_server.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What a session's sink was given, in order.
class Sink {
 public:
  hv::AudioSession::Sink callable() {
    return [this](const json& message) {
      std::lock_guard guard(lock);
      messages.push_back({Clock::now(), message});
      arrived.notify_all();
    };
  }
  // Waits until count messages of the kind have come.
  bool waitFor(const std::string& kind, std::size_t count, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock guard(lock);
    return arrived.wait_for(guard, timeout, [&] { return countLocked(kind) >= count; });
  }
  std::size_t count(const std::string& kind) {
    std::lock_guard guard(lock);
    return countLocked(kind);
  }
  std::vector<std::pair<Clock::time_point, json>> all(const std::string& kind) {
    std::lock_guard guard(lock);
    std::vector<std::pair<Clock::time_point, json>> found;
    for (const auto& m : messages)
      if (m.second.value("Kind", "") == kind) found.push_back(m);
    return found;
  }

 private:
  std::size_t countLocked(const std::string& kind) {
    std::size_t n = 0;
    for (const auto& m : messages) n += m.second.value("Kind", "") == kind;
    return n;
  }
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<std::pair<Clock::time_point, json>> messages;
};

// Threads of this process with the given name.
int threadsNamed(const std::string& name) {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    count += line == name;
  }
  closedir(tasks);
  return count;
}

std::vector<std::int16_t> decodePackets(const std::vector<std::pair<Clock::time_point, json>>& packets) {
  std::vector<std::int16_t> samples;
  for (const auto& [when, packet] : packets)
    for (const auto byte : hv::base64Decode(packet["Data"].get<std::string>())) samples.push_back(hv::decodeMuLaw(byte));
  return samples;
}

json tonePacket(const std::string& source, int hz, int index, int bytes = 320) {
  hv::Bytes data(bytes);
  for (int i = 0; i < bytes; ++i)
    data[i] = hv::encodeMuLaw(0.5f * std::sin(2 * M_PI * hz * double(index * 320 + i) / 16000.0));
  return {{"Kind", "audio"}, {"Source", source}, {"Data", hv::base64Encode(data)}, {"Level", 0.5}};
}

std::string failureOf(hv::AudioSession& session, const json& packet) {
  try {
    session.play(packet);
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return "";
}

// The default output's monitor, recorded on a thread of its own from when
// this is made until finish() and 400 ms more, by when the packets still
// queued (at most 160 ms) have played.
class OutputRecording {
 public:
  OutputRecording() : thread([this] { run(); }) {}
  ~OutputRecording() {
    if (thread.joinable()) finish();
  }
  std::vector<std::int16_t> finish() {
    done = true;
    thread.join();
    return samples;
  }

 private:
  void run() {
    while (!done) append(recorder.read(100ms));
    append(recorder.read(400ms));
  }
  void append(const std::vector<std::int16_t>& more) { samples.insert(samples.end(), more.begin(), more.end()); }

  hv::test::SourceRecorder recorder{"out.monitor"};
  std::atomic<bool> done{false};
  std::vector<std::int16_t> samples;
  std::thread thread;
};

class AudioSessionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { hv::test::isolateSoundServer(); }
};

TEST_F(AudioSessionTest, MalformedPacketsFailWithTheSameTextAndPlayNothing) {
  Sink sink;
  hv::AudioSession session(sink.callable());
  session.set(false, false, true);
  const std::string longText(1028, 'A');
  struct Case {
    const char* name;
    json packet;
    const char* text;
  } cases[] = {
      {"321 bytes", tonePacket("microphone", 440, 0, 321), "Ses paketi geçersiz."},
      {"speaker", tonePacket("speaker", 440, 0), "Ses paketi geçersiz."},
      {"no source", {{"Kind", "audio"}, {"Data", tonePacket("desktop", 440, 0)["Data"]}}, "Ses paketi geçersiz."},
      {"empty", {{"Kind", "audio"}, {"Source", "desktop"}, {"Data", ""}}, "Ses paketi geçersiz."},
      {"too long", {{"Kind", "audio"}, {"Source", "desktop"}, {"Data", longText}}, "Ses paketi geçersiz."},
      {"not text", {{"Kind", "audio"}, {"Source", "desktop"}, {"Data", 5}}, "Ses paketi geçersiz."},
      {"not base64", {{"Kind", "audio"}, {"Source", "desktop"}, {"Data", "!!!!"}}, "Base64 kodu geçersiz."},
  };
  for (const auto& c : cases) EXPECT_EQ(failureOf(session, c.packet), c.text) << c.name;
  // Nothing was opened: with no sound server running, an opening would
  // have been reported.
  EXPECT_EQ(sink.count("audio-error"), 0u);
}

TEST_F(AudioSessionTest, WithPlaybackOffPacketsAreIgnored) {
  Sink sink;
  hv::AudioSession session(sink.callable());
  EXPECT_EQ(failureOf(session, tonePacket("microphone", 440, 0, 321)), "");
  EXPECT_EQ(failureOf(session, tonePacket("microphone", 440, 0)), "");
  EXPECT_EQ(sink.count("audio-error"), 0u);
}

TEST_F(AudioSessionTest, WithoutASoundServerEachPartFailsOnceAndStaysOff) {
  Sink sink;
  hv::AudioSession session(sink.callable());
  session.set(true, true, true);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(failureOf(session, tonePacket("microphone", 440, i)), "");
  ASSERT_TRUE(sink.waitFor("audio-error", 3));
  std::this_thread::sleep_for(300ms);
  const auto errors = sink.all("audio-error");
  ASSERT_EQ(errors.size(), 3u);
  std::map<std::string, std::string> bySource;
  for (const auto& [when, error] : errors) bySource[error["Source"]] = error["Text"];
  EXPECT_EQ(bySource["playback"], "Ses çıkışı açılamadı.");
  EXPECT_EQ(bySource["microphone"].rfind("Ses aygıtı veya mikrofon izni kullanılamıyor · -", 0), 0u)
      << bySource["microphone"];
  EXPECT_EQ(bySource["desktop"].rfind("Ses aygıtı veya mikrofon izni kullanılamıyor · -", 0), 0u);
  EXPECT_EQ(threadsNamed("hv-sound-mic"), 0);
  // Applying the same choices again tries again, once.
  session.set(true, false, false);
  ASSERT_TRUE(sink.waitFor("audio-error", 4));
}

TEST_F(AudioSessionTest, MicrophoneSendsFiftyPacketsASecondOfTheTone) {
  hv::test::PulseServer server(440);
  Sink sink;
  hv::AudioSession session(sink.callable());
  session.set(true, false, false);
  ASSERT_TRUE(sink.waitFor("audio", 300));
  const auto packets = sink.all("audio");
  // Each packet is 20 ms of sound (320 samples, below), so fifty make a
  // second. Against the clock only the upper bound holds on a loaded
  // machine: a late capture thread delivers fewer packets a second, but more
  // than real time allows would mean packets sent twice.
  std::vector<Clock::time_point> arrivals;
  for (std::size_t i = 50; i < packets.size(); ++i) arrivals.push_back(packets[i].first);
  EXPECT_LE(hv::test::ratePerSecond(arrivals), 55.0);
  for (const auto& [when, packet] : packets) {
    EXPECT_EQ(packet["Source"], "microphone");
    EXPECT_EQ(hv::base64Decode(packet["Data"].get<std::string>()).size(), 320u);
    EXPECT_GT(packet["Level"].get<double>(), 0.0);
    EXPECT_LE(packet["Level"].get<double>(), 1.0);
  }
  const auto samples = decodePackets({packets.begin() + 10, packets.end()});
  EXPECT_NEAR(hv::test::toneFrequency(samples), 440.0, 22.0);
  EXPECT_EQ(sink.count("audio-error"), 0u);
}

TEST_F(AudioSessionTest, TurningASourceOnAgainKeepsOneCaptureThread) {
  hv::test::PulseServer server(440);
  Sink sink;
  hv::AudioSession session(sink.callable());
  session.set(true, false, false);
  ASSERT_TRUE(sink.waitFor("audio", 5));
  session.set(true, false, false);
  session.set(true, false, true);
  EXPECT_EQ(threadsNamed("hv-sound-mic"), 1);
  session.set(false, false, false);
  EXPECT_EQ(threadsNamed("hv-sound-mic"), 0);
  session.set(true, false, false);
  session.set(true, false, false);
  EXPECT_EQ(threadsNamed("hv-sound-mic"), 1);
  const auto before = sink.count("audio");
  ASSERT_TRUE(sink.waitFor("audio", before + 5));
  session.close();
  EXPECT_EQ(threadsNamed("hv-sound-mic"), 0);
  // Closed for good.
  session.set(true, true, true);
  EXPECT_EQ(threadsNamed("hv-sound-mic"), 0);
  EXPECT_EQ(threadsNamed("hv-sound-desk"), 0);
}

TEST_F(AudioSessionTest, PlaybackReachesTheOutputAndTheQueueStaysBounded) {
  hv::test::PulseServer server(440);
  Sink sink;
  hv::AudioSession session(sink.callable());
  session.set(false, false, true);
  // Paced like the wire delivers them, while the output's monitor records
  // from before the first packet until the last one has played, however
  // late a loaded machine opens the output.
  auto recording = std::make_unique<OutputRecording>();
  const auto start = Clock::now();
  for (int i = 0; i < 75; ++i) {
    std::this_thread::sleep_until(start + i * 20ms);
    session.play(tonePacket("desktop", 1000, i));
  }
  EXPECT_NEAR(hv::test::toneFrequency(recording->finish()), 1000.0, 50.0);
  EXPECT_EQ(sink.count("audio-error"), 0u);

  // A second of sound at once: what does not fit in 8 packets is dropped,
  // so the output plays well under half a second of it, and no more than
  // it could play while the packets were being handed over.
  std::this_thread::sleep_for(300ms);
  recording = std::make_unique<OutputRecording>();
  const auto burst = Clock::now();
  for (int i = 0; i < 50; ++i) session.play(tonePacket("microphone", 1000, i));
  const double handingMs = std::chrono::duration<double, std::milli>(Clock::now() - burst).count();
  const auto recorded = recording->finish();
  std::size_t loud = 0;
  for (const auto sample : recorded) loud += std::abs(sample) > 2000;
  // A 0.5 tone is above 2000 for most of its samples: about 80 % of 16 a ms.
  const double loudMs = loud / 16.0 / 0.8;
  EXPECT_GT(loudMs, 60.0);
  EXPECT_LT(loudMs, 400.0 + handingMs);

  // Dropping is no lasting state: paced packets play again.
  recording = std::make_unique<OutputRecording>();
  const auto resumed = Clock::now();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_until(resumed + i * 20ms);
    session.play(tonePacket("microphone", 1000, i));
  }
  EXPECT_NEAR(hv::test::toneFrequency(recording->finish()), 1000.0, 50.0);
}

TEST_F(AudioSessionTest, ASoundServerThatDiesIsReportedOncePerPart) {
  auto server = std::make_unique<hv::test::PulseServer>(440);
  Sink sink;
  hv::AudioSession session(sink.callable());
  session.set(true, false, true);
  ASSERT_TRUE(sink.waitFor("audio", 10));
  for (int i = 0; i < 3; ++i) session.play(tonePacket("microphone", 440, i));
  server->kill();
  ASSERT_TRUE(sink.waitFor("audio-error", 1));
  for (int i = 0; i < 20; ++i) {
    session.play(tonePacket("microphone", 440, i));
    std::this_thread::sleep_for(20ms);
  }
  const auto errors = sink.all("audio-error");
  ASSERT_EQ(errors.size(), 2u);
  std::set<std::string> sources;
  for (const auto& [when, error] : errors) sources.insert(error["Source"].get<std::string>());
  EXPECT_EQ(sources, (std::set<std::string>{"microphone", "playback"}));
  EXPECT_EQ(threadsNamed("hv-sound-mic"), 0);
}

}  // namespace
