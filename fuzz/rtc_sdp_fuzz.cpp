// The session description of a WebRTC signal document: any signed-in caller
// can write one, and its offer or answer, candidates included, goes to the
// WebRTC engine as it stands. The process has no network
// (read_only_system.h: leaveNetwork), so no candidate an input names is
// ever contacted.
//
// Input: the first byte's bit 1 clear gives the rest as an offer, set as an
// answer.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "read_only_system.h"
#include "rtc/peer_connection.h"
#include "rtc/rtc_raw.h"

namespace {

std::unique_ptr<hv::rtc::PeerConnection> peer;

void freshPeer() {
  if (peer) peer->close();
  hv::rtc::Configuration configuration;
  configuration.maxMessageSize = hv::kRtcMessageLimit;
  configuration.localAddresses = {"127.0.0.1"};
  peer = std::make_unique<hv::rtc::PeerConnection>(configuration);
}

void description(const std::uint8_t* data, std::size_t size, bool answer) {
  const std::string sdp(reinterpret_cast<const char*>(data), size);
  // The transport's own limit, before the engine sees the text.
  if (sdp.size() > hv::kRtcSdpLimit) return;
  try {
    peer->setRemoteDescription(sdp, answer ? hv::rtc::DescriptionType::Answer : hv::rtc::DescriptionType::Offer);
  } catch (const std::exception&) {
  }
  // The engine turns away an answer to an offer it never made and takes
  // offer after offer; a new connection now and then (making one costs as
  // much as a few hundred descriptions) keeps what it holds from growing.
  static unsigned used = 0;
  if (++used % 256 == 0) freshPeer();
}

}  // namespace

// GLib allocates 16 KiB in its load-time constructor and keeps it where the
// leak checker does not look. Stacks stop at g_malloc (GLib has no frame
// pointers), so that allocation cannot be told from others made through
// GLib: the engine's own memory is left out of this target's leak checks;
// the parsers' and the transport's stays in.
extern "C" const char* __lsan_default_suppressions() { return "leak:g_malloc\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hv::fuzz::leaveNetwork();
  hv::rtc::prepare();
  freshPeer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  description(data + 1, size - 1, (data[0] & 2) != 0);
  return 0;
}
