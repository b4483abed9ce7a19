// The viewer's side of a connection, against a host that sends whatever the
// input says (pictures have their own target, tiles): replies to the
// viewer's requests (a welcome, a file list, a download's start and blocks,
// the clipboard's file list, a staging folder) and packets of its own (the
// host's sound played through the µ-law decoder, sound errors,
// "media-invite"). The viewer's Wire runs over a TLS channel in memory,
// with its reader thread, as in a real connection. Every event the core
// raises goes on to the program's session window as the program reads it:
// the event text, and of the welcome the rights, the monitor list and the
// remembered computer.
//
// Input: the first byte picks what the viewer does (see the switch below);
// then comes a JSON array of the host's packets in the order it sends them.
// A packet with a "Reply" key answers the viewer's next request (its value
// is replaced with the request's id); any other value is sent unasked. After
// the array, each NUL byte starts one more body that the host sends exactly
// as it stands, bytes no JSON writer would make included (NUL never occurs in
// JSON text, so it cannot end the array early): after a welcome in the array,
// these reach the connection as a hostile host's packets would.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json_codec.h"
#include "main_window/recent_computers.h"
#include "base/utilities.h"
#include "clipboard/clipboard_transfers.h"
#include "memory_channel.h"
#include "session/handle.h"
#include "session/remote_files.h"
#include "session/transfers.h"
#include "session/viewer.h"
#include "session/wire.h"
#include "sound/audio_session.h"
#include "sound/sound_device.h"
#include "viewer/session_events.h"

namespace hv::platform {

// The host's sound goes nowhere (see host_full_fuzz.cpp).
class SilentPlayback final : public PlaybackStream {
 public:
  explicit SilentPlayback(std::size_t limit) : limit(limit) {}
  bool write(const std::int16_t*, std::size_t count) override {
    queued = queued + count > limit ? 0 : queued + count;
    return queued != 0;
  }
  std::size_t limit;
  std::size_t queued = 0;
};

std::unique_ptr<PlaybackStream> openPlayback(std::size_t maxSamples) {
  return std::make_unique<SilentPlayback>(maxSamples);
}

}  // namespace hv::platform

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string kindOf(const json& packet) {
  const auto kind = packet.is_object() ? packet.find("Kind") : packet.end();
  return kind != packet.end() && kind->is_string() ? kind->get<std::string>() : std::string();
}

// What the session window does with an event of the core (see
// winui/viewer/viewer_session.cpp and viewer_page.cpp), short of drawing.
void windowReads(char16_t const* text) {
  const json event = nativeui::sessionEvent(text);
  if (kindOf(event) != "welcome") return;
  const auto rights = nativeui::welcomeRights(event);
  const auto choices = nativeui::monitorChoices(event);
  if (choices.ids.size() != choices.texts.size() || choices.selected < 0 ||
      std::size_t(choices.selected) >= choices.ids.size() || (rights.fullFileAccess && !rights.files))
    std::abort();
  // The remembered computers after this connection, and the file they are
  // saved to read back.
  if (const auto history = nativeui::historyWithConnection(json::array(), event))
    if (nativeui::historyFromText(history->dump()).size() != 1) std::abort();
}

// The host's end of the channel: answers the viewer's requests from the
// script, then with an error, until the viewer's "fuzz-end".
struct FakeHost {
  explicit FakeHost(hv::Tls& tls) : tls(tls) {}

  // Reads requests until one that is not a keep-alive; false at "fuzz-end".
  bool nextRequest(std::string& id) {
    for (;;) {
      const json request = tls.readPacket();
      const std::string kind = kindOf(request);
      if (kind == "fuzz-end") return false;
      if (!request.contains("Id")) continue;  // one-way packets (input) need no answer
      id = request.value("Id", "");
      if (kind == "ping") {
        tls.writePacket({{"Reply", id}});
        continue;
      }
      return true;
    }
  }

  void serve(const json& script, const std::vector<std::string_view>& bodies) {
    bool ended = false;
    std::string id;
    for (const auto& packet : script) {
      json sent = packet;
      if (sent.is_object() && sent.contains("Reply")) {
        if (ended || !nextRequest(id)) {
          ended = true;
          continue;
        }
        sent["Reply"] = id;
      }
      tls.writePacket(sent);
    }
    for (const auto body : bodies) {
      std::string packet(4, '\0');
      for (int i = 0; i < 4; ++i) packet[i] = static_cast<char>(std::uint32_t(body.size()) >> (24 - 8 * i));
      packet += body;
      std::lock_guard guard(tls.sendLock);
      tls.writeAll(reinterpret_cast<const unsigned char*>(packet.data()), packet.size());
    }
    while (!ended && nextRequest(id)) tls.writePacket({{"Reply", id}, {"Kind", "error"}, {"Text", "Betik bitti."}});
    // Everything above is read by the viewer before this.
    tls.writePacket({{"Kind", "fuzz-done"}});
  }

  hv::Tls& tls;
};

struct Viewer {
  Viewer() {
    folder = hv::fuzz::fuzzUserFolder() / "indirilen";
    fs::create_directories(folder);
    connect();
  }

  void connect() {
    if (handle) {
      handle->wire->close();
      handle->wire->joinReader();
    }
    channel = std::make_unique<hv::fuzz::MemoryChannel>(hv::fuzz::fuzzIdentity());
    handle = std::make_unique<hv::Handle>();
    handle->onEvent = [](void*, const char16_t* text) { windowReads(text); };
    handle->wire = hv::Wire::create(channel->client);
    handle->wire->onPacket = [this](const json& packet) { onPacket(packet); };
    // As hv_connect installs it: the reason goes to the window as an event.
    // The host's end then reads the close too, instead of waiting for more.
    handle->wire->onClosed = [this] {
      hv::onViewerClosed(*handle);
      channel->toServer->end();
      // The input's wait ends here too, not at its 20 s limit.
      { std::lock_guard guard(lock); }
      changed.notify_all();
    };
    handle->audio = std::make_shared<hv::AudioSession>([](const json&) {});
    handle->audio->set(false, false, true);
    handle->wire->start();
  }

  void onPacket(const json& packet) {
    if (kindOf(packet) == "fuzz-done") {
      {
        std::lock_guard guard(lock);
        done = true;
      }
      changed.notify_all();
      return;
    }
    // A packet the viewer refuses ends the connection as it would for
    // real, its reason in a "closed" event; the next input connects again.
    hv::onViewerPacket(*handle, packet);
  }

  // What the viewer does while the host plays its script.
  void act(std::uint8_t choice) {
    const auto progress = [](std::uint64_t, std::uint64_t) {};
    hv::Wire& wire = *handle->wire;
    const fs::path local = folder / "indirilen.bin";
    std::error_code ignored;
    fs::remove(local, ignored);
    switch (choice % 5) {
      case 0:
        hv::downloadFile(wire, "Belgeler\\veri.bin", local, progress, &handle->cancel);
        break;
      case 1:
        hv::copyClipboardEntries(*handle, wire.request({{"Kind", "clipboard-files"}}), progress);
        break;
      case 2:
        hv::viewerRequest(*handle, {{"Kind", "list"}, {"Text", ""}});
        break;
      case 3: {
        // As the core's connect hands the welcome to the window.
        json welcome = wire.request({{"Kind", "hello"}, {"Text", "12345678"}, {"X", 1}, {"Y", 1}, {"Ticket", ""}});
        welcome["DeviceId"] = "123456789";
        welcome["DeviceOwner"] = "";
        handle->emit(welcome);
        break;
      }
      case 4: {
        std::ofstream(folder / "gönder.txt") << "merhaba";
        hv::transfer(*handle, {{"Kind", "upload"}, {"Local", (folder / "gönder.txt").string()}, {"Remote", "a.txt"}});
        break;
      }
    }
  }

  fs::path folder;
  std::unique_ptr<hv::fuzz::MemoryChannel> channel;
  std::unique_ptr<hv::Handle> handle;
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
};

Viewer& viewer() {
  static Viewer* made = new Viewer();  // lives until the process ends
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  unsetenv("DISPLAY");  // the clipboard stays off any display this shell has
  unsetenv("WAYLAND_DISPLAY");
  viewer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = std::min(rest.find('\0'), rest.size());
  json script;
  try {
    script = hv::parseJson(rest.substr(0, cut));
  } catch (const std::exception&) {
    return 0;
  }
  if (!script.is_array() || script.size() > 32) return 0;
  std::vector<std::string_view> bodies;
  for (std::size_t at = cut; at < rest.size();) {
    const std::size_t next = std::min(rest.find('\0', at + 1), rest.size());
    bodies.push_back(rest.substr(at + 1, next - at - 1));
    at = next;
  }
  if (bodies.size() > 8) return 0;
  // Pictures are the tiles target's; here they would only cost time.
  for (const auto& packet : script) {
    const std::string kind = kindOf(packet);
    if (kind == "tile" || kind == "frame" || kind == "frame-start" || kind == "frame-end") return 0;
  }
  auto& v = viewer();
  if (v.handle->wire->closed.load()) v.connect();
  {
    std::lock_guard guard(v.lock);
    v.done = false;
  }
  FakeHost host(*v.channel->server);
  std::thread serving([&] {
    try {
      host.serve(script, bodies);
    } catch (const std::exception&) {
    }
  });
  try {
    v.act(data[0]);
  } catch (const std::exception&) {
  }
  try {
    v.handle->wire->send({{"Kind", "fuzz-end"}});
  } catch (const std::exception&) {
  }
  serving.join();
  std::unique_lock guard(v.lock);
  v.changed.wait_for(guard, std::chrono::seconds(20), [&] { return v.done || v.handle->wire->closed.load(); });
  return 0;
}
