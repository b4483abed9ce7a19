// The host's handling of an admitted viewer's requests: a session with the
// view, control and file rights (never full file access), a desktop that only
// records input, a share folder of its own with a few files, and a wire whose
// far end is in memory. The input is one request's JSON text, or a JSON
// array of requests handled in order (a transfer is several).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/json_codec.h"
#include "base/utilities.h"
#include "memory_channel.h"
#include "platform/desktop.h"
#include "session/files.h"
#include "session/host.h"
#include "session/input_injection.h"
#include "session/session_state.h"
#include "session/wire.h"
#include "support/synthetic_desktop.h"

namespace {

namespace fs = std::filesystem;

struct Session {
  Session() {
    // Inside the moved user folder, so that it goes with it at the end.
    share = hv::fuzz::fuzzUserFolder() / "share";
    fs::create_directories(share);
    hv::platform::useDesktop(desktop);
    host = std::make_unique<hv::Host>(share.u16string());
    host->onPermission = [](const std::string&) { return hv::Permission::fromBits(0x7); };
    channel = std::make_unique<hv::fuzz::MemoryChannel>(host->identity);
    wire = hv::Wire::create(channel->server);
    state.host = host.get();
    state.label = "TCP bağlantısı";
    state.files = std::make_shared<hv::Files>(share.u16string());
    state.files->fullAccess = false;
    state.permission = hv::Permission::fromBits(0x7);
    state.monitor = "SYN-1";
    state.wire = wire;
    state.established.store(true);
    state.ready.store(true);
  }

  // The share as every input starts with it.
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  session();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nlohmann::json packets;
  try {
    packets = hv::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return 0;  // the wire's reader ends the connection on text that is not JSON
  }
  if (!packets.is_array()) packets = nlohmann::json::array({std::move(packets)});
  if (packets.size() > 16) return 0;
  auto& s = session();
  s.refill();
  for (const auto& packet : packets) {
    try {
      s.host->onCommand(s.state, packet);
    } catch (const std::exception&) {
      break;  // the wire's reader ends the session on what escapes the handler
    }
  }
  s.state.files->settle();
  s.state.files->reset();
  hv::releaseInput();
  s.desktop->takeInput();
  s.channel->toClient->reset();
  return 0;
}
