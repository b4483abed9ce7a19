// The meetings page controller as the program builds it, with its call area
// (on Qt's offscreen platform), taking the page's web messages through its
// one entry, Meeting::request: "video-frame" pictures for the tiles and the
// shared screen, "native-state" (the call area's participants, counters and
// stage), "native-devices" (the device lists and the preferences saved to
// the media settings file), "media-health" (the diagnostics file) and the
// calls the page makes, which the bridge runs and answers.
//
// Input: page messages separated by NUL bytes, at most 16, each handed to
// the controller as the page's message text from the page's own origin.
// The controller lives for the whole run, as a page's does for a call.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base64.h"
#include "common.h"
#include "meetings/frame_decoder.h"
#include "meetings/meeting.h"
#include "offscreen_program.h"
#include "ui/image_decoder.h"

namespace {

using nlohmann::json;

// The window that owns the page: no core and no browser; the calls of the
// page get the request they carried as the back end's answer.
class Owner final : public nativeui::MeetingOwner {
 public:
  bool testMode() const override { return false; }  // the settings and diagnostics files are written
  bool closing() const override { return false; }
  json accountProfile() const override { return {{"name", "Ayşe Yılmaz"}, {"email", "ayse@example.com"}}; }
  std::string currentVersion() const override { return "1.0.0"; }
  std::vector<nativeui::ViewerLink> viewers() const override { return {}; }
  void* hostHandle() const override { return reinterpret_cast<void*>(0x1000); }
  json callCore(void*, json const& request, bool) override {
    const auto inner = request.find("request");
    if (inner == request.end() || !inner->is_object()) return json::object();
    if (inner->value("action", "") == "leave") throw std::runtime_error("Toplantı bulunamadı.");
    return *inner;
  }
  // Jobs run at once; their answers come through the queue below.
  void runJob(std::function<void()> job) override { job(); }
  bool post(std::function<void()> work) override {
    queue.push_back(std::move(work));
    return true;
  }
  std::function<bool(std::function<void()>)> poster() override {
    // The frame worker posts from its own thread.
    return [this](std::function<void()> work) {
      std::lock_guard guard(lock);
      posted.push_back(std::move(work));
      return true;
    };
  }
  void postAfter(std::chrono::milliseconds, std::function<void()>) override {}
  std::int64_t steadyNow() const override { return now += 1'000'000'000; }
  browser::LaunchOptions browserOptions() const override { return {}; }
  std::string pageResource(unsigned) const override { return {}; }

  // Runs what was queued, from this thread and the worker's; true when
  // anything ran.
  bool runQueued() {
    work.clear();
    work.swap(queue);
    {
      std::lock_guard guard(lock);
      for (auto& item : posted) work.push_back(std::move(item));
      posted.clear();
    }
    for (auto& item : work) item();
    return !work.empty();
  }

  std::vector<std::function<void()>> queue;
  std::mutex lock;
  std::vector<std::function<void()>> posted;  // under lock
  std::vector<std::function<void()>> work;
  mutable std::int64_t now = 0;
};

Owner* owner = nullptr;
std::shared_ptr<nativeui::Meeting> meeting;

// Whether a frame's picture is decoded in the call area: a tile whose
// previous frame is still being decoded, or the stage while busy, is only
// acknowledged.
bool decoding() {
  if (meeting->call.heroBusy) return true;
  for (auto const& [id, tile] : meeting->call.tiles)
    if (tile.frameBusy) return true;
  return false;
}

// A picture that declares more than 1 Mi pixels would be decoded up to the
// limits' check only, after clearing up to 64 MB: such frames are left out,
// as in the meeting target.
bool largePicture(std::string_view text) {
  if (text.find("video-frame") == std::string_view::npos) return false;
  const json message = json::parse(text, nullptr, false);
  if (!message.is_object() || message.value("type", json()) != "video-frame") return false;
  const auto data = message.find("data");
  if (data == message.end() || !data->is_string()) return false;
  std::vector<std::uint8_t> bytes;
  if (!nativeui::fromBase64(data->get_ref<std::string const&>(), bytes)) return false;
  const ui::ImageHeader header = ui::ProbeImage(bytes);
  return header.format != ui::ImageFormat::None && std::int64_t(header.width) * header.height > (1 << 20);
}

void pageMessage(std::string_view text) {
  if (largePicture(text)) return;
  meeting->request(nativeui::meetingOrigin, std::string(text));
  // The message's answers and the frame's picture, before the next message.
  for (int round = 0; round < 200000; ++round) {
    const bool ran = owner->runQueued();
    if (!ran && !decoding()) break;
    if (!ran) std::this_thread::yield();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hv::fuzz::startOffscreenProgram("meeting_page");
  owner = new Owner();
  meeting = std::make_shared<nativeui::Meeting>(owner, u"", false, false);
  meeting->buildLayout();
  meeting->bridge.pageReady = true;  // as once the page has loaded: frames are acknowledged
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t from = 0;
  for (int count = 0; count < 16 && from <= input.size(); ++count) {
    const std::size_t end = std::min(input.find('\0', from), input.size());
    pageMessage(input.substr(from, end - from));
    from = end + 1;
  }
  return 0;
}
