// A scripted stand-in for the core library, for the main window's failure
// and timing tests: replies per request "Kind", calls of a kind held until
// the test lets them go, events sent through the host's and the sessions'
// callbacks, and a log of every call. Steered in process through the
// mwstub_* functions (found with dlsym on the loaded library).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "halvio_core.h"
#include "support/core_library.h"

namespace {

using nlohmann::json;

std::mutex g_mutex;
std::condition_variable g_changed;
std::map<std::string, std::string> g_replies;  // kind -> reply (UTF-8)
std::map<std::string, std::deque<std::string>> g_onceReplies;  // used up first
std::set<std::string> g_held;
std::map<std::string, int> g_waiting;
json g_log = json::array();
std::string g_logText;
hv_event_callback g_hostCallback = nullptr;
void* g_hostContext = nullptr;
int g_host = 0;
int g_sessions[64];
int g_sessionCount = 0;
std::string g_connectError;
std::string g_welcome = R"({"Kind":"welcome","Text":"Uzak PC"})";

char16_t* copyOut(std::string const& utf8) {
  std::u16string const wide = hv::test::utf16(utf8);
  auto* text = new char16_t[wide.size() + 1];
  wide.copy(text, wide.size());
  text[wide.size()] = 0;
  return text;
}

// Logs the call, waits while its kind is held, and gives the kind's reply.
std::string handle(char const* function, void* handle, std::string const& request, std::string const& kind) {
  std::unique_lock lock(g_mutex);
  g_log.push_back({{"Function", function}, {"Request", json::parse(request, nullptr, false)},
                   {"Host", handle == &g_host}});
  ++g_waiting[kind];
  g_changed.notify_all();
  g_changed.wait_for(lock, std::chrono::seconds(60), [&] { return !g_held.count(kind); });
  --g_waiting[kind];
  g_changed.notify_all();
  auto& once = g_onceReplies[kind];
  if (!once.empty()) {
    std::string reply = once.front();
    once.pop_front();
    return reply;
  }
  auto const reply = g_replies.find(kind);
  if (reply != g_replies.end()) return reply->second;
  return kind == "info" ? R"({"LocalHost":"127.0.0.1"})" : R"({"ok":true})";
}

char16_t* answer(char const* function, void* target, char16_t const* text) {
  std::string const request = hv::test::utf8(text ? text : u"");
  json const parsed = json::parse(request, nullptr, false);
  std::string const kind = parsed.is_object() ? parsed.value("Kind", "") : "";
  return copyOut(handle(function, target, request, kind));
}

}  // namespace

extern "C" {

HV_EXPORT void* hv_host(hv_event_callback onEvent, hv_permission_callback, void* context, const char16_t*) {
  std::lock_guard lock(g_mutex);
  g_hostCallback = onEvent;
  g_hostContext = context;
  return &g_host;
}
HV_EXPORT char16_t* hv_host_command(void* h, const char16_t* json) { return answer("host_command", h, json); }
HV_EXPORT char16_t* hv_request(void* h, const char16_t* json) { return answer("request", h, json); }
HV_EXPORT char16_t* hv_transfer(void* h, const char16_t* json) { return answer("transfer", h, json); }
HV_EXPORT void* hv_connect(const char16_t* target, hv_event_callback onEvent, void* context) {
  std::string const text = hv::test::utf8(target ? target : u"");
  handle("connect", nullptr, json{{"Kind", "connect"}, {"Target", text}}.dump(), "connect");
  std::string error, welcome;
  void* session = nullptr;
  {
    std::lock_guard lock(g_mutex);
    error = g_connectError;
    welcome = g_welcome;
    if (error.empty() && g_sessionCount < 64) session = &g_sessions[g_sessionCount++];
  }
  if (!session) {
    std::u16string const event = hv::test::utf16(json{{"Kind", "error"}, {"Text", error}}.dump());
    if (onEvent) onEvent(context, event.c_str());
    return nullptr;
  }
  std::u16string const event = hv::test::utf16(welcome);
  if (onEvent) onEvent(context, event.c_str());
  return session;
}
HV_EXPORT int32_t hv_frame(void*, void*, size_t, int32_t*, int32_t*) { return 0; }
HV_EXPORT void hv_close(void* h) {
  std::lock_guard lock(g_mutex);
  g_log.push_back({{"Function", "close"}, {"Host", h == &g_host}});
  if (h == &g_host) g_hostCallback = nullptr;
}
HV_EXPORT void hv_free(char16_t* text) { delete[] text; }

HV_EXPORT void mwstub_reset() {
  std::lock_guard lock(g_mutex);
  g_replies.clear();
  g_onceReplies.clear();
  g_held.clear();
  g_log = json::array();
  g_connectError.clear();
  g_welcome = R"({"Kind":"welcome","Text":"Uzak PC"})";
  g_changed.notify_all();
}
// The reply to every later call of kind ("connect" never has one).
HV_EXPORT void mwstub_reply(char const* kind, char const* reply) {
  std::lock_guard lock(g_mutex);
  g_replies[kind] = reply;
}
// The reply to the next call of kind only, before the lasting one.
HV_EXPORT void mwstub_reply_once(char const* kind, char const* reply) {
  std::lock_guard lock(g_mutex);
  g_onceReplies[kind].push_back(reply);
}
HV_EXPORT void mwstub_hold(char const* kind, int held) {
  std::lock_guard lock(g_mutex);
  if (held) g_held.insert(kind);
  else g_held.erase(kind);
  g_changed.notify_all();
}
// Waits up to 30 s until `count` calls of kind are held; false when not.
HV_EXPORT int mwstub_wait_held(char const* kind, int count) {
  std::unique_lock lock(g_mutex);
  return g_changed.wait_for(lock, std::chrono::seconds(30), [&] { return g_waiting[kind] >= count; });
}
// The next hv_connect fails with this text (empty: succeeds with welcome).
HV_EXPORT void mwstub_connect(char const* errorText, char const* welcome) {
  std::lock_guard lock(g_mutex);
  g_connectError = errorText ? errorText : "";
  if (welcome) g_welcome = welcome;
}
// Every call so far: a JSON array of {"Function","Request","Host"}; valid
// until the next call of this function.
HV_EXPORT char const* mwstub_log() {
  std::lock_guard lock(g_mutex);
  g_logText = g_log.dump();
  return g_logText.c_str();
}
HV_EXPORT void mwstub_host_event(char const* event) {
  hv_event_callback callback;
  void* context;
  {
    std::lock_guard lock(g_mutex);
    callback = g_hostCallback;
    context = g_hostContext;
  }
  std::u16string const text = hv::test::utf16(event);
  if (callback) callback(context, text.c_str());
}
}
