#pragma once
// The record behind every handle the library hands out: a host handle uses
// the host and the approval callback, a connection handle the wire and the
// picture.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "halvio_core.h"
#include "session/host.h"

namespace hv {

class AudioSession;
class TileDecoder;
class Wire;

struct Handle {
  std::unique_ptr<Host> host;
  std::shared_ptr<Wire> wire;
  std::shared_ptr<AudioSession> audio;
  hv_event_callback onEvent = nullptr;
  hv_permission_callback onPermission = nullptr;
  void* context = nullptr;
  std::mutex frameLock;
  std::mutex transferLock;
  std::int32_t pictureWidth = 0;
  std::int32_t pictureHeight = 0;
  std::vector<std::uint8_t> picturePixels;
  std::string pictureMonitor;
  std::atomic<bool> cancel{false};
  std::atomic<bool> closing{false};
  // The viewer's tile decoding threads, made with the first tile. Last, so
  // that its threads end before the picture they draw into goes.
  std::shared_ptr<TileDecoder> tileDecoder;

  // Sends one event to the callback on the calling thread; dropped once
  // the handle is closing.
  void emit(const nlohmann::json& event) const;
  void close();
};

// The UTF-16 JSON text of a value that leaves the library. A string holding
// bytes that are not UTF-8 (an error text that quotes what a peer sent) has
// U+FFFD in their place: the caller always gets a text it can read.
std::u16string boundaryText(const nlohmann::json& value);
// A reply text for the caller, who releases it with hv_free.
char16_t* toResult(const nlohmann::json& value);
// Calls the callback directly, for failures after which no handle exists.
void emitError(hv_event_callback callback, void* context, const std::string& text);

}  // namespace hv
