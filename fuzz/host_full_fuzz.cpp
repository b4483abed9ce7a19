// The host's handling of a viewer granted everything (view, control, files
// and full file access): absolute paths anywhere, the clipboard's file
// requests, and the viewer's sound played through the µ-law decoder into a
// playback stream that only counts. The process first makes the whole system
// read-only but for its scratch and output folders (read_only_system.h),
// since full access means the inputs name any file.
//
// Input as host_requests: one request's JSON text or an array of them.
// "$SHARE" stands for the absolute path of a folder holding a few files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json_codec.h"
#include "memory_channel.h"
#include "platform/desktop.h"
#include "read_only_system.h"
#include "session/files.h"
#include "session/host.h"
#include "session/input_injection.h"
#include "session/session_state.h"
#include "session/wire.h"
#include "sound/audio_session.h"
#include "sound/sound_device.h"
#include "support/synthetic_desktop.h"

namespace hv::platform {

// The viewer's sound goes nowhere: the sound server is not what is fuzzed,
// and a run must not play noise. Queues up to its limit, as a device does.
class CountingPlayback final : public PlaybackStream {
 public:
  explicit CountingPlayback(std::size_t limit) : limit(limit) {}
  bool write(const std::int16_t* samples, std::size_t count) override {
    if (queued + count > limit) {
      queued = 0;  // the device played what it held
      return false;
    }
    for (std::size_t i = 0; i < count; ++i) sum += samples[i];
    queued += count;
    return true;
  }
  std::size_t limit;
  std::size_t queued = 0;
  std::int64_t sum = 0;
};

std::unique_ptr<PlaybackStream> openPlayback(std::size_t maxSamples) {
  return std::make_unique<CountingPlayback>(maxSamples);
}

}  // namespace hv::platform

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kEverything = 0xF;

struct Session {
  Session() {
    share = hv::fuzz::fuzzUserFolder() / "share";
    fs::create_directories(share);
    hv::platform::useDesktop(desktop);
    host = std::make_unique<hv::Host>(share.u16string());
    host->onPermission = [](const std::string&) { return hv::Permission::fromBits(kEverything); };
    channel = std::make_unique<hv::fuzz::MemoryChannel>(host->identity);
    wire = hv::Wire::create(channel->server);
    state.host = host.get();
    state.label = "TCP bağlantısı";
    state.files = std::make_shared<hv::Files>(share.u16string());
    state.files->fullAccess = true;
    state.permission = hv::Permission::fromBits(kEverything);
    state.monitor = "SYN-1";
    state.wire = wire;
    state.audio = std::make_shared<hv::AudioSession>([](const nlohmann::json&) {});
    state.audio->set(false, false, true);
    state.established.store(true);
    state.ready.store(true);
  }

  void refill() {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(share, ignored)) fs::remove_all(entry.path(), ignored);
    fs::create_directories(share / "Belgeler" / "iç", ignored);
    std::ofstream(share / "not.txt") << "merhaba";
    std::ofstream(share / "Belgeler" / "iç" / "veri.bin") << std::string(70000, 'x');
  }

  std::shared_ptr<hv::test::SyntheticDesktop> desktop = std::make_shared<hv::test::SyntheticDesktop>(1920, 1080);
  fs::path share;
  std::unique_ptr<hv::Host> host;
  std::unique_ptr<hv::fuzz::MemoryChannel> channel;
  std::shared_ptr<hv::Wire> wire;
  hv::SessionState state;
};

Session& session() {
  static Session* made = new Session();  // lives until the process ends
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The clipboard and drops stay off any display this shell may have.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  auto writable = hv::fuzz::fuzzerOutputFolders(*argc, *argv);
  writable.push_back(fs::temp_directory_path());
  hv::fuzz::makeSystemReadOnly(writable);
  session();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& s = session();
  std::string text(reinterpret_cast<const char*>(data), size);
  const std::string share = s.share.string();
  for (std::size_t at = text.find("$SHARE"); at != std::string::npos; at = text.find("$SHARE", at + share.size()))
    text.replace(at, 6, share);
  nlohmann::json packets;
  try {
    packets = hv::parseJson(text);
  } catch (const std::exception&) {
    return 0;
  }
  if (!packets.is_array()) packets = nlohmann::json::array({std::move(packets)});
  if (packets.size() > 16) return 0;
  s.refill();
  for (const auto& packet : packets) {
    try {
      s.host->onCommand(s.state, packet);
    } catch (const std::exception&) {
      break;
    }
  }
  s.state.files->settle();
  s.state.files->reset();
  hv::releaseInput();
  s.desktop->takeInput();
  s.channel->toClient->reset();
  return 0;
}
