// One side of a session for the network tests, run inside a network
// namespace: the real core library as a cloud-mode sharing host on a small
// synthetic desktop, or as a viewer, signed in with the Google account the
// test hands it and steered by lines.
//
//   halvio-test-network-peer host <grant bits> <shared folder>
//   halvio-test-network-peer viewer
//   stdin, both:  signin <{"token","refresh"}> | quit
//   stdin, host:  command <json> | input | picture
//   stdin, viewer: connect <target> | frame | request <json> | transfer <json> | close
//   stdout: READY | SIGNED | EVENT <json> | APPROVAL <label> | REPLY <json> | INPUT <json>
//           | PICTURE <w>x<h> <hash> | CONNECTED <µs> | FAILED | FRAME <w>x<h> <hash> <µs> | NOFRAME
//           | STATUS-AT <µs> <text> | CLOSED | BYE
// A viewer reports no "frame" or "progress" events (they come by the
// hundred); "frame" waits for the first picture. The times are from the
// connect's start. The cloud configuration comes from the environment.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/account_store.h"
#include "cloud/firebase_client.h"
#include "halvio_core.h"
#include "support/cloud_server.h"
#include "support/core_library.h"
#include "support/host_program.h"
#include "support/program_arguments.h"
#include "support/synthetic_desktop.h"

namespace {

using hv::test::say;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 640, kHeight = 480;

void setAccount(const nlohmann::json& record) {
  std::lock_guard lock(hv::accountMutex);
  hv::accountRecord = record;
  hv::accountLoaded = true;
  hv::accountExpiry = record.empty() ? 0 : hv::monotonicNow() + hv::idTokenLifetimeNs;
}

// FNV-1a over blue, green and red of every pixel, row by row: the same on
// both sides only when every pixel crossed intact.
struct PictureHash {
  std::uint64_t value = 1469598103934665603ull;
  void add(std::uint8_t byte) {
    value ^= byte;
    value *= 1099511628211ull;
  }
  std::string text() const { return std::to_string(value); }
};

std::string reply(char16_t* text) {
  std::string out = hv::test::utf8(text);
  hv_free(text);
  return out;
}

int runHost(void* host, hv::test::SyntheticDesktop& desktop) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("signin ", 0) == 0) {
      setAccount(nlohmann::json::parse(line.substr(7)));
      say("SIGNED");
    } else if (line.rfind("command ", 0) == 0) {
      say("REPLY " + reply(hv_host_command(host, hv::test::utf16(line.substr(8)).c_str())));
    } else if (line == "input") {
      say("INPUT " + nlohmann::json(desktop.takeInput()).dump());
    } else if (line == "picture") {
      PictureHash hash;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const std::uint32_t pixel = desktop.pixel(x, y);
          for (int shift : {0, 8, 16}) hash.add(static_cast<std::uint8_t>(pixel >> shift));
        }
      say("PICTURE " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " " + hash.text());
    } else if (line == "quit") {
      break;
    }
  }
  hv_close(host);
  say("BYE");
  return 0;
}

struct ViewerState {
  std::mutex lock;
  std::condition_variable changed;
  bool framed = false;
  Clock::time_point started;
  Clock::time_point firstFrame;
};

long long microseconds(Clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
}

void viewerEvent(void* context, const char16_t* json) {
  auto& state = *static_cast<ViewerState*>(context);
  const std::string text = hv::test::utf8(json);
  const auto event = nlohmann::json::parse(text, nullptr, false);
  const std::string kind = event.is_object() ? event.value("Kind", "") : "";
  if (kind == "frame") {
    std::lock_guard guard(state.lock);
    if (!state.framed) state.firstFrame = Clock::now();
    state.framed = true;
    state.changed.notify_all();
    return;
  }
  if (kind == "progress") return;
  say("EVENT " + text);
  if (kind == "status") {
    std::lock_guard guard(state.lock);
    say("STATUS-AT " + std::to_string(microseconds(Clock::now() - state.started)) + " " + event.value("Text", ""));
  }
}

int runViewer() {
  ViewerState state;
  void* connection = nullptr;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("signin ", 0) == 0) {
      setAccount(nlohmann::json::parse(line.substr(7)));
      say("SIGNED");
    } else if (line.rfind("connect ", 0) == 0 && connection == nullptr) {
      {
        std::lock_guard guard(state.lock);
        state.started = Clock::now();
        state.framed = false;
      }
      connection = hv_connect(hv::test::utf16(line.substr(8)).c_str(), viewerEvent, &state);
      // A failure's text came as an error event before this.
      say(connection ? "CONNECTED " + std::to_string(microseconds(Clock::now() - state.started)) : "FAILED");
    } else if (line == "frame" && connection != nullptr) {
      std::unique_lock guard(state.lock);
      const bool framed = state.changed.wait_for(guard, std::chrono::seconds(60), [&] { return state.framed; });
      guard.unlock();
      std::int32_t width = 0, height = 0;
      const std::int32_t size = framed ? hv_frame(connection, nullptr, 0, &width, &height) : 0;
      std::vector<std::uint8_t> pixels(size > 0 ? static_cast<std::size_t>(size) : 0);
      if (size <= 0 || hv_frame(connection, pixels.data(), pixels.size(), &width, &height) != size) {
        say("NOFRAME");
        continue;
      }
      PictureHash hash;
      for (std::size_t i = 0; i < pixels.size(); i += 4)
        for (std::size_t j = 0; j < 3; ++j) hash.add(pixels[i + j]);
      say("FRAME " + std::to_string(width) + "x" + std::to_string(height) + " " + hash.text() + " " +
          std::to_string(microseconds(state.firstFrame - state.started)));
    } else if (line.rfind("request ", 0) == 0 && connection != nullptr) {
      say("REPLY " + reply(hv_request(connection, hv::test::utf16(line.substr(8)).c_str())));
    } else if (line.rfind("transfer ", 0) == 0 && connection != nullptr) {
      say("REPLY " + reply(hv_transfer(connection, hv::test::utf16(line.substr(9)).c_str())));
    } else if (line == "close" && connection != nullptr) {
      hv_close(connection);
      connection = nullptr;
      say("CLOSED");
    } else if (line == "quit") {
      break;
    } else {
      say("FAILED unknown or out of order: " + line);
    }
  }
  if (connection) hv_close(connection);
  say("BYE");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* const usage =
      "usage: halvio-test-network-peer host <grant bits> <shared folder> | halvio-test-network-peer viewer";
  hv::test::checkArguments(argc, argv, usage, 1, 3);
  const std::string role = argv[1];
  if (!(role == "host" && argc == 4) && !(role == "viewer" && argc == 2)) hv::test::usageError(usage);
  hv::test::isolateUserFolders();
  if (role == "viewer") {
    say("READY");
    return runViewer();
  }
  hv::test::approvalGrant = hv::test::integerArgument(argv[2], usage);
  auto desktop = std::make_shared<hv::test::SyntheticDesktop>(kWidth, kHeight);
  hv::platform::useDesktop(desktop);
  void* host = hv_host(hv::test::sayEvent, hv::test::approveWithGrant, nullptr, hv::test::utf16(argv[3]).c_str());
  if (host == nullptr) return 1;
  say("READY");
  return runHost(host, *desktop);
}
