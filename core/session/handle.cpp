/*
 * Turns JSON values into the UTF-16 text that leaves the library, either through an event callback
 * or as an allocated reply, and tears down a handle. boundaryText first tries toJsonText and, when
 * that raises a type error, dumps the value with invalid bytes replaced.
 */
#include "session/handle.h"

#include <cstring>

#include "base/json_codec.h"
#include "base/utilities.h"
#include "session/wire.h"
#include "sound/audio_session.h"

namespace hv {
namespace {

void deliver(hv_event_callback callback, void* context, const nlohmann::json& event) {
  const std::u16string text = boundaryText(event);
  callback(context, text.c_str());
}

}  // namespace

std::u16string boundaryText(const nlohmann::json& value) {
  std::string text;
  try {
    text = toJsonText(value);
  } catch (const nlohmann::json::type_error&) {
    text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return toWide(text);
}

void Handle::emit(const nlohmann::json& event) const {
  if (closing.load() || onEvent == nullptr) return;
  deliver(onEvent, context, event);
}

void emitError(hv_event_callback callback, void* context, const std::string& text) {
  if (callback == nullptr) return;
  try {
    // Any exception, including one thrown by the callback, is swallowed, because no handle is left
    // to report it to.
    deliver(callback, context, {{"Kind", "error"}, {"Text", text}});
  } catch (...) {
  }
}

void Handle::close() {
  // exchange makes close run only once, and the flag also stops emit from delivering.
  if (closing.exchange(true)) return;
  if (host) host->stop();
  if (wire) {
    wire->close();
    wire->joinReader();
  }
  if (audio) audio->close();
  {
    std::lock_guard guard(frameLock);
    pictureMonitor.clear();
    picturePixels = {};
  }
  audio.reset();
  wire.reset();
  host.reset();
}

char16_t* toResult(const nlohmann::json& value) {
  const std::u16string text = boundaryText(value);
  // The length plus one keeps the terminator, which memcpy copies along.
  auto* result = new char16_t[text.size() + 1];
  std::memcpy(result, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return result;
}

}  // namespace hv
