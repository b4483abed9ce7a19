// Session sound end to end: a host process with the real host and a viewer
// in this process through dlopen of the real library, both clients of a
// PulseAudio daemon of the test's own (or of none).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/core_library.h"
#include "support/pulse_server.h"

namespace {

using hv::test::ChildProcess;
using hv::test::CoreLibrary;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A viewer's events with the time they came.
class Events {
 public:
  static void callback(void* context, const char16_t* text) {
    auto* self = static_cast<Events*>(context);
    auto event = json::parse(hv::test::utf8(text));
    std::lock_guard guard(self->lock);
    self->events.push_back({Clock::now(), std::move(event)});
    self->arrived.notify_all();
  }
  std::vector<std::pair<Clock::time_point, json>> matching(const std::string& kind, int local = -1) {
    std::lock_guard guard(lock);
    return matchingLocked(kind, local);
  }
  bool waitFor(const std::string& kind, std::size_t count, int local = -1, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock guard(lock);
    return arrived.wait_for(guard, timeout, [&] { return matchingLocked(kind, local).size() >= count; });
  }

 private:
  std::vector<std::pair<Clock::time_point, json>> matchingLocked(const std::string& kind, int local) {
    std::vector<std::pair<Clock::time_point, json>> found;
    for (const auto& e : events)
      if (e.second.value("Kind", "") == kind && (local < 0 || e.second.value("Local", false) == (local == 1)))
        found.push_back(e);
    return found;
  }
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<std::pair<Clock::time_point, json>> events;
};

// A viewer connection closed however the test ends, before the events it
// reports to go: declared after them, it is closed first, and closing waits
// for the reader thread that may be delivering one.
class Connection {
 public:
  Connection(const CoreLibrary& core, void* handle) : core(core), handle(handle) {}
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  void close() {
    if (handle != nullptr) core.close(handle);
    handle = nullptr;
  }
  operator void*() const { return handle; }

 private:
  const CoreLibrary& core;
  void* handle;
};

// The host program's events, read from its output (which must be read on,
// or a host reporting 50 levels a second would fill the pipe).
struct HostEvents {
  ChildProcess& host;
  std::vector<json> events;
  std::vector<std::string> replies;
  // Reads for the given time, or until a line starting with stopAt came.
  void read(std::chrono::milliseconds length, const std::string& stopAt = "") {
    const auto end = Clock::now() + length;
    while (Clock::now() < end) {
      const auto line = host.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
      if (!line) continue;
      if (line->rfind("EVENT ", 0) == 0) events.push_back(json::parse(line->substr(6)));
      if (line->rfind("REPLY ", 0) == 0) replies.push_back(line->substr(6));
      if (!stopAt.empty() && line->rfind(stopAt, 0) == 0) return;
    }
  }
  std::string command(const json& request) {
    host.writeLine("command " + request.dump());
    const auto before = replies.size();
    read(20s, "REPLY ");
    return replies.size() > before ? replies.back() : "";
  }
  std::size_t count(const std::string& kind) const {
    std::size_t n = 0;
    for (const auto& e : events) n += e.value("Kind", "") == kind;
    return n;
  }
};

class SoundSession : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    hv::test::isolateSoundServer();
    hv::test::isolateUserFolders();
  }
  const CoreLibrary& core = CoreLibrary::load();

  json request(void* handle, const json& body) { return json::parse(core.call(core.request, handle, body.dump())); }

  void* connect(const std::string& code, Events& events) {
    return core.connect(hv::test::utf16(code).c_str(), &Events::callback, &events);
  }

  // A host with the given sound choices and a viewer connected to it with
  // its own; returns the connection.
  void* startSession(ChildProcess& host, HostEvents& hostEvents, Events& events, const json& hostChoices,
                     const json& viewerChoices) {
    const std::string code = host.expect("READY ");
    json command = hostChoices;
    command["Kind"] = "audio";
    EXPECT_EQ(hostEvents.command(command), R"({"ok":true})");
    void* connection = connect(code, events);
    if (connection == nullptr) return nullptr;
    json options = viewerChoices;
    options["Kind"] = "audio-options";
    EXPECT_EQ(request(connection, options), json({{"ok", true}}));
    return connection;
  }

  // The session's pictures and input still work.
  void expectPicturesAndInput(ChildProcess& host, HostEvents& hostEvents, void* connection, Events& events) {
    const auto frames = events.matching("frame").size();
    host.writeLine("change 2");
    hostEvents.read(10s, "CHANGED");
    EXPECT_TRUE(events.waitFor("frame", frames + 1));
    EXPECT_EQ(request(connection, {{"Kind", "input"}, {"Text", "key"}, {"Number", 65}, {"Flag", true},
                                   {"Monitor", "SYN-1"}}),
              json::object());
    EXPECT_FALSE(request(connection, {{"Kind", "ping"}}).contains("Error"));
    host.writeLine("input");
    hostEvents.read(10s, "INPUT ");
    // (the INPUT line itself is checked by the session tests; here it is
    // enough that the host answered while sound failed)
  }
};

TEST_F(SoundSession, HostMicrophoneReachesTheViewersOutput) {
  hv::test::PulseServer server(440);
  ChildProcess host("halvio-test-host", {"3"});
  HostEvents hostEvents{host, {}, {}};
  Events events;
  Connection connection(core,
                        startSession(host, hostEvents, events, {{"Microphone", true}}, {{"Playback", true}}));
  ASSERT_NE(connection, nullptr);

  // Applying the same choice again keeps the one capture stream: counted
  // once sound flows, before and after the second choice, while the sound
  // goes on.
  const auto flowing = [&](std::size_t levels) {
    for (int i = 0; i < 1200 && events.matching("audio-level", 0).size() < levels; ++i) hostEvents.read(100ms);
    return events.matching("audio-level", 0).size() >= levels;
  };
  ASSERT_TRUE(flowing(10));
  EXPECT_EQ(hostEvents.command({{"Kind", "audio"}, {"Microphone", true}}), R"({"ok":true})");
  ASSERT_TRUE(flowing(events.matching("audio-level", 0).size() + 10));
  const std::string outputs = server.control({"list", "short", "source-outputs"});
  // Two are the test server's own readers that keep the sinks at pace.
  EXPECT_EQ(std::count(outputs.begin(), outputs.end(), '\n'), 3) << outputs;

  // The viewer's output is recorded, two seconds of sound at a time, until
  // the tone is there: its playback starts once the first packets are
  // queued, which a loaded machine delays. The host's output is read on
  // meanwhile: a host whose events fill the pipe stalls its capture, and so
  // its sound.
  double heard = 0;
  std::atomic<bool> recorded{false};
  std::thread recorder([&] {
    for (int i = 0; i < 15 && heard == 0; ++i) heard = hv::test::toneFrequency(hv::test::recordSource("out.monitor", 2000ms));
    recorded = true;
  });
  for (int i = 0; i < 3000 && !recorded; ++i) hostEvents.read(100ms);
  recorder.join();
  ASSERT_TRUE(flowing(325));
  EXPECT_NEAR(heard, 440.0, 22.0);

  // Every 20 ms packet the host captured and sent comes out as one level
  // event at the viewer, none lost and none doubled: once the microphone is
  // off (its capture has ended when the host answers), the viewer's count
  // comes to the host's. Counted against the host, not the clock, so that
  // a loaded machine that captures less sound still passes.
  EXPECT_EQ(hostEvents.command({{"Kind", "audio"}, {"Microphone", false}}), R"({"ok":true})");
  std::size_t sent = 0;
  for (const auto& event : hostEvents.events) {
    if (event["Kind"] != "audio-level") continue;
    EXPECT_EQ(event["Local"], true);
    EXPECT_EQ(event["Source"], "microphone");
    ++sent;
  }
  EXPECT_GE(sent, 325u);
  EXPECT_TRUE(events.waitFor("audio-level", sent, 0, 120s));
  hostEvents.read(200ms);
  const auto levels = events.matching("audio-level", 0);
  EXPECT_EQ(levels.size(), sent);
  for (const auto& [when, level] : levels) {
    EXPECT_EQ(level["Source"], "microphone");
    EXPECT_GT(level["Level"].get<double>(), 0.0);
  }
  EXPECT_EQ(hostEvents.count("audio-error"), 0u);
  EXPECT_TRUE(events.matching("audio-error").empty());
  connection.close();
}

TEST_F(SoundSession, AMicrophoneThatGoesAwayIsReportedOnceAndStaysOff) {
  hv::test::PulseServer server(440);
  ChildProcess host("halvio-test-host", {"3"});
  HostEvents hostEvents{host, {}, {}};
  Events events;
  Connection connection(
      core, startSession(host, hostEvents, events, {{"Microphone", true}, {"Playback", true}}, json::object()));
  ASSERT_NE(connection, nullptr);
  ASSERT_TRUE(events.waitFor("audio-level", 20, 0));
  server.removeMicrophone();
  hostEvents.read(3s);
  ASSERT_EQ(hostEvents.count("audio-error"), 1u);
  for (const auto& event : hostEvents.events)
    if (event["Kind"] == "audio-error") {
      EXPECT_EQ(event["Source"], "microphone");
      EXPECT_EQ(event["Local"], true);
      EXPECT_EQ(event["Text"].get<std::string>().rfind("Ses aygıtı veya mikrofon izni kullanılamıyor · -", 0), 0u);
    }
  expectPicturesAndInput(host, hostEvents, connection, events);
  connection.close();

  // With the microphone back, the next session sends no sound: the host's
  // choice went off with the failure.
  server.control({"load-module", "module-null-sink", "sink_name=src"});
  server.control({"load-module", "module-sine", "sink=src"});
  server.control({"set-default-source", "src.monitor"});
  host.writeLine("code");
  hostEvents.read(10s, "CODE ");
  host.writeLine("code");
  const std::string renewed = host.expect("CODE ");
  Events second;
  Connection renewedConnection(core, connect(renewed, second));
  ASSERT_NE(renewedConnection, nullptr);
  EXPECT_TRUE(second.waitFor("frame", 1));
  hostEvents.read(1500ms);
  EXPECT_TRUE(second.matching("audio-level").empty());
  EXPECT_EQ(hostEvents.count("audio-error"), 1u);
  // Turned on again by the user, the microphone is heard.
  EXPECT_EQ(hostEvents.command({{"Kind", "audio"}, {"Microphone", true}}), R"({"ok":true})");
  EXPECT_TRUE(second.waitFor("audio-level", 10, 0));
  renewedConnection.close();
}

TEST_F(SoundSession, WithoutASoundServerTheSessionGoesOnSilent) {
  ChildProcess host("halvio-test-host", {"3"});
  HostEvents hostEvents{host, {}, {}};
  Events events;
  Connection connection(core, startSession(host, hostEvents, events, {{"Microphone", true}},
                                           {{"Microphone", true}, {"Playback", true}}));
  ASSERT_NE(connection, nullptr);
  ASSERT_TRUE(events.waitFor("audio-error", 1, 1));
  hostEvents.read(1500ms);
  EXPECT_EQ(hostEvents.count("audio-error"), 1u);
  const auto viewerErrors = events.matching("audio-error");
  ASSERT_EQ(viewerErrors.size(), 1u);
  EXPECT_EQ(viewerErrors[0].second["Source"], "microphone");
  EXPECT_EQ(viewerErrors[0].second["Local"], true);
  expectPicturesAndInput(host, hostEvents, connection, events);
  EXPECT_EQ(events.matching("audio-error").size(), 1u);
  EXPECT_TRUE(events.matching("closed").empty());
  connection.close();
}

TEST_F(SoundSession, ASoundServerThatDiesMidSessionEndsOnlyTheSound) {
  hv::test::PulseServer server(440);
  ChildProcess host("halvio-test-host", {"3"});
  HostEvents hostEvents{host, {}, {}};
  Events events;
  Connection connection(core, startSession(host, hostEvents, events, {{"Microphone", true}},
                                           {{"Microphone", true}, {"Playback", true}}));
  ASSERT_NE(connection, nullptr);
  ASSERT_TRUE(events.waitFor("audio-level", 20, 0));
  ASSERT_TRUE(events.waitFor("audio-level", 20, 1));
  server.kill();
  ASSERT_TRUE(events.waitFor("audio-error", 1, 1));
  hostEvents.read(2s);
  EXPECT_EQ(hostEvents.count("audio-error"), 1u);
  std::size_t microphone = 0, playback = 0;
  for (const auto& [when, error] : events.matching("audio-error")) {
    microphone += error["Source"] == "microphone";
    playback += error["Source"] == "playback";
  }
  EXPECT_EQ(microphone, 1u);
  EXPECT_LE(playback, 1u);  // only when a host packet came after the server died
  expectPicturesAndInput(host, hostEvents, connection, events);
  EXPECT_TRUE(events.matching("closed").empty());
  connection.close();
}

}  // namespace
