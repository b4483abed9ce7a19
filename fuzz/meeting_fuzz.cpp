// What the meeting page and its browser send the program: the page's
// "video-frame" pictures (Base64 text decoded off the UI thread), its
// "native-state" (whether local media runs, which keeps the permission
// window open), the actions it asks the bridge to run, and the DevTools
// messages the browser writes down its pipe (NUL-separated JSON: answers to
// our commands and events, the page's messages among them).
//
// Input: the first byte picks the part (its value modulo 4):
//   0  the rest is a frame's Base64 text;
//   1  the rest is a "native-state" message's JSON text;
//   2  the rest is an action name;
//   3  the rest is what the browser writes to the pipe; "$ID" in it is the
//      number of a command the program sent just before.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base64.h"
#include "browser/devtools_pipe.h"
#include "meetings/frame_decoder.h"
#include "meetings/meeting.h"
#include "ui/image_decoder.h"

namespace {

void frame(const std::string& text) {
  static std::vector<std::uint8_t> scratch;
  static nativeui::FramePixels pixels;  // kept from frame to frame, as a tile keeps it
  // A picture that declares more than 1 Mi pixels is decoded up to the
  // limits' check only: clearing 64 MB per input would take the run's time.
  std::vector<std::uint8_t> bytes;
  if (nativeui::fromBase64(text, bytes)) {
    const ui::ImageHeader header = ui::ProbeImage(bytes);
    if (header.format != ui::ImageFormat::None && std::int64_t(header.width) * header.height > (1 << 20) &&
        header.width <= nativeui::kMaxFrameSide && header.height <= nativeui::kMaxFrameSide &&
        std::int64_t(header.width) * header.height <= nativeui::kMaxFramePixels)
      return;
  }
  const auto outcome = nativeui::decodeFrame(text, scratch, pixels);
  if (outcome == nativeui::FrameOutcome::Decoded &&
      pixels.bytes.size() != std::size_t(pixels.width) * std::size_t(pixels.height) * 4)
    std::abort();  // the tile would be drawn from a buffer of another size
}

void nativeState(const std::string& text) {
  // As the bridge reads it: text that is no JSON object is dropped.
  const auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  nativeui::nativeStateHasLocalMedia(message);
}

// The program's end of one browser's pipe, kept for the whole run (a reader
// thread per input would spend the run starting and joining threads). Each
// input is followed by a NUL, which ends a message it left unfinished, and
// by a marker event; the input is done when the marker is dispatched.
struct Browser {
  Browser() {
    if (::pipe2(fromBrowser, O_CLOEXEC) != 0) std::abort();
    // The program's commands go nowhere.
    pipe = std::make_unique<browser::DevToolsPipe>(::open("/dev/null", O_WRONLY | O_CLOEXEC), fromBrowser[0]);
    pipe->onEvent([this](std::string const& method, nlohmann::json const& params, std::string const&) {
      if (method == "Fuzz.done") {
        {
          std::lock_guard guard(lock);
          done = true;
          reader = ::gettid();
        }
        changed.notify_all();
        return;
      }
      // As the meeting browser reads the page's message out of an event.
      if (method == "Runtime.bindingCalled") (void)params.value("payload", "");
    });
    pipe->start();
  }

  void read(std::string bytes) {
    // "$ID" names a command of the program waiting for its answer.
    bool asked = false;
    if (const auto at = bytes.find("$ID"); at != std::string::npos) {
      asked = true;
      pipe->send("Runtime.evaluate", {{"expression", "1"}}, "S", [](nlohmann::json const&, std::string const&) {});
      const std::string id = std::to_string(++sent);
      for (auto from = at; from != std::string::npos; from = bytes.find("$ID", from + id.size()))
        bytes.replace(from, 3, id);
    }
    bytes += std::string(1, '\0');
    // A command the input left unanswered is answered now, so that nothing
    // waits on into the next input.
    if (asked) bytes += R"({"id":)" + std::to_string(sent) + R"(,"result":{}})" + std::string(1, '\0');
    bytes += R"({"method":"Fuzz.done","params":{}})" + std::string(1, '\0');
    {
      std::lock_guard guard(lock);
      done = false;
    }
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(fromBrowser[1], bytes.data() + at, bytes.size() - at);
      if (n <= 0) std::abort();
      at += std::size_t(n);
    }
    std::unique_lock guard(lock);
    changed.wait(guard, [this] { return done; });
    guard.unlock();
    waitUntilReading();
  }

  // The marker's message is freed after its handler returns. Until the
  // reader is back in read(), the input would look as if it kept memory,
  // and the fuzzer would run a leak check for nearly every input.
  void waitUntilReading() const {
    const std::string path = "/proc/self/task/" + std::to_string(reader) + "/syscall";
    for (int i = 0; i < 100000; ++i) {
      char first[4] = {};
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      const ssize_t n = ::read(fd, first, 2);
      ::close(fd);
      if (n == 2 && first[0] == '0' && first[1] == ' ') return;  // blocked in read (number 0)
      std::this_thread::yield();
    }
  }

  int fromBrowser[2];
  std::unique_ptr<browser::DevToolsPipe> pipe;
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  pid_t reader = 0;
  std::int64_t sent = 0;
};

void browserOutput(const std::string& bytes) {
  static Browser* browser = new Browser();  // lives until the process ends
  browser->read(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      frame(rest);
      break;
    case 1:
      nativeState(rest);
      break;
    case 2:
      nativeui::meetingActionAllowed(rest);
      break;
    case 3:
      browserOutput(rest);
      break;
  }
  return 0;
}
