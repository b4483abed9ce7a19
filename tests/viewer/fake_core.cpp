// A core library for the viewer's tests and benchmarks, loaded by the
// program's own binding: the eight exports, plus fake_* functions through
// which a test scripts the session (welcome, pictures, events from a core
// thread, replies, blocking) and reads a timed log of every request.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "halvio_core.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::u16string toUtf16(std::string const& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char const c = text[i];
    char32_t code = c;
    size_t length = 1;
    if (c >= 0xF0) code = c & 0x07, length = 4;
    else if (c >= 0xE0) code = c & 0x0F, length = 3;
    else if (c >= 0xC0) code = c & 0x1F, length = 2;
    for (size_t k = 1; k < length && i + k < text.size(); ++k) code = (code << 6) | (text[i + k] & 0x3F);
    i += length;
    if (code >= 0x10000) {
      code -= 0x10000;
      out += char16_t(0xD800 + (code >> 10));
      out += char16_t(0xDC00 + (code & 0x3FF));
    } else {
      out += char16_t(code);
    }
  }
  return out;
}

std::string toUtf8(char16_t const* text) {
  std::string out;
  if (!text) return out;
  for (size_t i = 0; text[i]; ++i) {
    char32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF && text[i + 1]) code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (code < 0x80) {
      out += char(code);
    } else if (code < 0x800) {
      out += char(0xC0 | (code >> 6)), out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += char(0xE0 | (code >> 12)), out += char(0x80 | ((code >> 6) & 0x3F)), out += char(0x80 | (code & 0x3F));
    } else {
      out += char(0xF0 | (code >> 18)), out += char(0x80 | ((code >> 12) & 0x3F));
      out += char(0x80 | ((code >> 6) & 0x3F)), out += char(0x80 | (code & 0x3F));
    }
  }
  return out;
}

char16_t* copyOut(std::string const& utf8) {
  std::u16string const wide = toUtf16(utf8);
  auto* out = new char16_t[wide.size() + 1];
  std::memcpy(out, wide.data(), wide.size() * sizeof(char16_t));
  out[wide.size()] = 0;
  return out;
}

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One connection: its callback, and the thread that plays the core's reader
// thread, delivering queued events in order.
struct Connection {
  hv_event_callback callback = nullptr;
  void* context = nullptr;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::string> events;
  bool stop = false;
  std::thread reader;

  void run() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      wake.wait(hold, [&] { return stop || !events.empty(); });
      if (stop) return;
      std::string const event = std::move(events.front());
      events.pop_front();
      hold.unlock();
      std::u16string const wide = toUtf16(event);
      callback(context, wide.c_str());
      hold.lock();
      wake.notify_all();
    }
  }
};

struct LogEntry {
  std::string function;
  std::string json;
  int64_t ns;
};

std::mutex g_lock;
std::condition_variable g_changed;
std::string g_welcome = R"({"Kind":"welcome","Flag":true,"Number":2,"Text":"UZAK","Monitor":"","Monitors":[]})";
bool g_connectFails = false;
std::vector<uint8_t> g_pixels;
int32_t g_width = 0, g_height = 0;
bool g_reshapePending = false;
int32_t g_reshapeWidth = 0, g_reshapeHeight = 0;
std::vector<LogEntry> g_log;
bool g_requestsBlocked = false;
int g_blockedRequests = 0;  // requests waiting at the gate now
bool g_transfersBlocked = false;
int g_blockedTransfers = 0;
std::map<std::string, std::string> g_transferReplies;  // "Kind" -> reply
std::map<std::string, std::string> g_requestReplies;
int g_connections = 0, g_closes = 0, g_frameCalls = 0;
std::vector<Connection*> g_live;
// Kinds of request or transfer held at their own gate, and how many wait there.
std::set<std::string> g_heldKinds;
int g_heldCalls = 0;
// Calls that began or were still running on a handle after its hv_close:
// the real core would read freed memory there.
int g_closedUses = 0;

// Under g_lock. Compares addresses only: a closed handle is never read.
bool isLive(void* handle) { return std::find(g_live.begin(), g_live.end(), handle) != g_live.end(); }

// Under g_lock (held by `hold`): notes a closed handle, waits while the
// kind is held, and notes it again when the handle closed meanwhile.
void enter(std::unique_lock<std::mutex>& hold, void* handle, std::string const& kind) {
  if (!isLive(handle)) ++g_closedUses;
  if (g_heldKinds.count(kind)) {
    ++g_heldCalls;
    g_changed.notify_all();
    g_changed.wait(hold, [&] { return !g_heldKinds.count(kind); });
    --g_heldCalls;
    if (!isLive(handle)) ++g_closedUses;
  }
}

std::string kindOf(std::string const& json) {
  auto const at = json.find("\"Kind\":\"");
  if (at == std::string::npos) return "";
  auto const start = at + 8;
  return json.substr(start, json.find('"', start) - start);
}

void record(char const* function, char16_t const* json) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_log.push_back({function, toUtf8(json), nowNs()});
  g_changed.notify_all();
}

void fillPicture(int32_t width, int32_t height, uint32_t seed) {
  g_width = width;
  g_height = height;
  g_pixels.resize(size_t(width) * height * 4);
  auto* p = reinterpret_cast<uint32_t*>(g_pixels.data());
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) p[size_t(y) * width + x] = 0xFF000000u | ((x * 7 + y * 13 + seed) & 0xFFFFFF);
}

}  // namespace

extern "C" {

int g_host = 0;

HV_EXPORT void* hv_host(hv_event_callback, hv_permission_callback, void*, const char16_t*) { return &g_host; }

HV_EXPORT char16_t* hv_host_command(void*, const char16_t* json) {
  record("host_command", json);
  return copyOut("{}");
}

HV_EXPORT void* hv_connect(const char16_t* target, hv_event_callback onEvent, void* context) {
  record("connect", target);
  std::string welcome;
  bool fails;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    welcome = g_welcome;
    fails = g_connectFails;
  }
  // As the real core: status and welcome (or the error) on the calling thread.
  onEvent(context, toUtf16(R"({"Kind":"status","Text":"Bağlanıyor"})").c_str());
  if (fails) {
    onEvent(context, toUtf16(R"({"Kind":"error","Text":"Bağlantı reddedildi."})").c_str());
    return nullptr;
  }
  onEvent(context, toUtf16(welcome).c_str());
  auto* connection = new Connection;
  connection->callback = onEvent;
  connection->context = context;
  connection->reader = std::thread([connection] { connection->run(); });
  std::lock_guard<std::mutex> hold(g_lock);
  ++g_connections;
  g_live.push_back(connection);
  return connection;
}

HV_EXPORT char16_t* hv_request(void* handle, const char16_t* json) {
  record("request", json);
  if (!handle) return copyOut(R"({"Error":"Oturum kapalı."})");
  std::string const kind = kindOf(toUtf8(json));
  std::unique_lock<std::mutex> hold(g_lock);
  enter(hold, handle, kind);
  ++g_blockedRequests;
  g_changed.notify_all();
  g_changed.wait(hold, [] { return !g_requestsBlocked; });
  --g_blockedRequests;
  auto const reply = g_requestReplies.find(kind);
  return copyOut(reply != g_requestReplies.end() ? reply->second : "{}");
}

HV_EXPORT char16_t* hv_transfer(void* handle, const char16_t* json) {
  record("transfer", json);
  if (!handle) return copyOut(R"({"Error":"Oturum kapalı."})");
  std::string const kind = kindOf(toUtf8(json));
  std::unique_lock<std::mutex> hold(g_lock);
  enter(hold, handle, kind);
  if (kind != "cancel") {
    ++g_blockedTransfers;
    g_changed.notify_all();
    g_changed.wait(hold, [] { return !g_transfersBlocked; });
    --g_blockedTransfers;
  }
  auto const reply = g_transferReplies.find(kind);
  return copyOut(reply != g_transferReplies.end() ? reply->second : "{}");
}

HV_EXPORT int32_t hv_frame(void* handle, void* destination, size_t capacity, int32_t* width, int32_t* height) {
  if (!handle) return 0;
  std::lock_guard<std::mutex> hold(g_lock);
  ++g_frameCalls;
  *width = g_width;
  *height = g_height;
  size_t const size = size_t(g_width) * g_height * 4;
  if (!destination) {
    // The picture changes right after a size query, as when the reader
    // thread finishes a picture of another shape between the two calls.
    if (g_reshapePending) {
      g_reshapePending = false;
      fillPicture(g_reshapeWidth, g_reshapeHeight, 99);
    }
    return int32_t(size);
  }
  if (capacity < size) return -1;
  std::memcpy(destination, g_pixels.data(), size);
  return int32_t(size);
}

HV_EXPORT void hv_close(void* handle) {
  if (!handle || handle == &g_host) return;
  auto* connection = static_cast<Connection*>(handle);
  {
    std::lock_guard<std::mutex> hold(connection->lock);
    connection->stop = true;
    connection->wake.notify_all();
  }
  connection->reader.join();
  std::lock_guard<std::mutex> hold(g_lock);
  g_live.erase(std::remove(g_live.begin(), g_live.end(), connection), g_live.end());
  ++g_closes;
  delete connection;
}

HV_EXPORT void hv_free(char16_t* text) { delete[] text; }

// ---- the script

FAKE_EXPORT void fake_reset() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_welcome = R"({"Kind":"welcome","Flag":true,"Number":2,"Text":"UZAK","Monitor":"","Monitors":[]})";
  g_connectFails = false;
  g_pixels.clear();
  g_width = g_height = 0;
  g_reshapePending = false;
  g_log.clear();
  g_requestsBlocked = g_transfersBlocked = false;
  g_heldKinds.clear();
  g_closedUses = 0;
  g_transferReplies.clear();
  g_requestReplies.clear();
  g_frameCalls = 0;
  g_changed.notify_all();
}

FAKE_EXPORT void fake_set_welcome(char const* json) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_welcome = json;
}

FAKE_EXPORT void fake_set_connect_fails(bool fails) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_connectFails = fails;
}

// A picture of width x height in a known pattern; seed changes the pattern.
FAKE_EXPORT void fake_set_picture(int32_t width, int32_t height, uint32_t seed) {
  std::lock_guard<std::mutex> hold(g_lock);
  fillPicture(width, height, seed);
}

// The pixel of the current picture (bytes blue, green, red, alpha).
FAKE_EXPORT uint32_t fake_pixel(int32_t x, int32_t y) {
  std::lock_guard<std::mutex> hold(g_lock);
  return reinterpret_cast<uint32_t const*>(g_pixels.data())[size_t(y) * g_width + x];
}

// The picture itself, for benchmarks that rewrite it in place.
FAKE_EXPORT uint8_t* fake_picture_bytes() { return g_pixels.data(); }

FAKE_EXPORT void fake_reshape_after_query(int32_t width, int32_t height) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_reshapePending = true;
  g_reshapeWidth = width;
  g_reshapeHeight = height;
}

// Queues an event on the connection's reader thread; with wait, returns
// once the callback has returned.
FAKE_EXPORT void fake_emit(void* handle, char const* json, bool wait) {
  auto* connection = static_cast<Connection*>(handle);
  std::unique_lock<std::mutex> hold(connection->lock);
  connection->events.emplace_back(json);
  connection->wake.notify_all();
  if (wait) connection->wake.wait(hold, [&] { return connection->events.empty() || connection->stop; });
}

// Calls the callback right here, on the caller's thread (for texts a
// test hands over raw).
FAKE_EXPORT void fake_emit_raw(void* handle, char16_t const* text) {
  auto* connection = static_cast<Connection*>(handle);
  connection->callback(connection->context, text);
}

FAKE_EXPORT void fake_block_requests(bool blocked) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_requestsBlocked = blocked;
  g_changed.notify_all();
}

FAKE_EXPORT int fake_blocked_requests() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_blockedRequests;
}

FAKE_EXPORT void fake_block_transfers(bool blocked) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_transfersBlocked = blocked;
  g_changed.notify_all();
}

FAKE_EXPORT int fake_blocked_transfers() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_blockedTransfers;
}

// Holds every request and transfer of that "Kind" at a gate of its own
// (the others pass), or lets them go.
FAKE_EXPORT void fake_hold_kind(char const* kind, bool held) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (held)
    g_heldKinds.insert(kind);
  else
    g_heldKinds.erase(kind);
  g_changed.notify_all();
}

FAKE_EXPORT int fake_held_calls() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_heldCalls;
}

FAKE_EXPORT int fake_closed_uses() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_closedUses;
}

FAKE_EXPORT void fake_set_transfer_reply(char const* kind, char const* reply) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_transferReplies[kind] = reply;
}

FAKE_EXPORT void fake_set_request_reply(char const* kind, char const* reply) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_requestReplies[kind] = reply;
}

FAKE_EXPORT int fake_log_size() {
  std::lock_guard<std::mutex> hold(g_lock);
  return int(g_log.size());
}

// Entry i of the log: "function json" (valid until the next call), and its
// time on the steady clock in nanoseconds.
FAKE_EXPORT char const* fake_log_entry(int index, int64_t* ns) {
  static thread_local std::string line;
  std::lock_guard<std::mutex> hold(g_lock);
  if (index < 0 || index >= int(g_log.size())) return "";
  line = g_log[index].function + " " + g_log[index].json;
  if (ns) *ns = g_log[index].ns;
  return line.c_str();
}

FAKE_EXPORT int fake_connections() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_connections;
}

FAKE_EXPORT int fake_closes() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_closes;
}

FAKE_EXPORT int fake_frame_calls() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_frameCalls;
}

}  // extern "C"
