// A stand-in for the core library, for the program's tests: it records what
// the program sends and answers what the test asks. In process, tests steer
// it through the stub_* functions; as the library beside the program, through
// the environment: STUB_LOG (a file each call is appended to as one line) and
// STUB_REPLY (the reply to every text call; "{}" when unset); with STUB_ASK
// the host asks its permission callback that label from a thread of its own
// and logs "asked" and the answer; with STUB_HOST_FAILS the host is not made:
// one error event with that text, then null, as the core does.
// Built a second time with STUB_WITHOUT_FREE to stand for an older library.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "halvio_core.h"

namespace {

std::mutex g_mutex;
std::optional<std::string> g_reply;  // UTF-8
bool g_nullReply = false;
std::string g_lastFunction;
std::u16string g_lastRequest;
int g_freeCount = 0;
int g_handle = 0;
std::thread g_asker;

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

std::string toUtf8(std::u16string const& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size())
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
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

void logLine(std::string const& line) {
  char const* file = std::getenv("STUB_LOG");
  if (!file || !*file) return;
  if (FILE* f = std::fopen(file, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

char16_t* answer(char const* function, char16_t const* json) {
  std::lock_guard lock(g_mutex);
  g_lastFunction = function;
  g_lastRequest = json ? std::u16string(json) : std::u16string();
  logLine(std::string(function) + " " + toUtf8(g_lastRequest));
  if (g_nullReply) return nullptr;
  std::string reply = "{}";
  if (g_reply) {
    reply = *g_reply;
  } else if (char const* fromEnvironment = std::getenv("STUB_REPLY")) {
    reply = fromEnvironment;
  }
  std::u16string const wide = toUtf16(reply);
  auto* text = new char16_t[wide.size() + 1];
  wide.copy(text, wide.size());
  text[wide.size()] = 0;
  return text;
}

char const* environmentValue(char const* name) {
  char const* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

extern "C" {

HV_EXPORT void* hv_host(hv_event_callback onEvent, hv_permission_callback onPermission, void* context,
                        const char16_t* folder) {
  logLine(std::string("host HALVIO_CLOUD_CONFIG=") + environmentValue("HALVIO_CLOUD_CONFIG") +
          " LOCALAPPDATA=" + environmentValue("LOCALAPPDATA") + " folder=" + toUtf8(folder ? folder : u""));
  if (std::string const failure = environmentValue("STUB_HOST_FAILS"); !failure.empty()) {
    std::u16string const event = toUtf16("{\"Kind\":\"error\",\"Text\":\"" + failure + "\"}");
    if (onEvent) onEvent(context, event.c_str());
    return nullptr;
  }
  if (*environmentValue("STUB_ASK") && onPermission) {
    std::u16string const label = toUtf16(environmentValue("STUB_ASK"));
    g_asker = std::thread([onPermission, context, label] {
      logLine("asked " + std::to_string(onPermission(context, label.c_str())));
    });
  }
  return &g_handle;
}
HV_EXPORT char16_t* hv_host_command(void*, const char16_t* json) {
  // A public-address lookup that takes its time, as one over the network
  // does: its end is logged, so that a test sees what came after it.
  if (char const* delay = std::getenv("STUB_PUBLIC_DELAY_MS"); delay && json &&
      toUtf8(json).find(R"("Kind":"public")") != std::string::npos) {
    char16_t* reply = answer("host_command", json);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    logLine("public answered");
    return reply;
  }
  return answer("host_command", json);
}
HV_EXPORT void* hv_connect(const char16_t*, hv_event_callback, void*) { return nullptr; }
HV_EXPORT char16_t* hv_request(void*, const char16_t* json) { return answer("request", json); }
HV_EXPORT char16_t* hv_transfer(void*, const char16_t* json) { return answer("transfer", json); }
HV_EXPORT int32_t hv_frame(void*, void*, size_t, int32_t*, int32_t*) { return 0; }
HV_EXPORT void hv_close(void*) {
  if (g_asker.joinable()) g_asker.join();
  logLine("close");
}
#ifndef STUB_WITHOUT_FREE
HV_EXPORT void hv_free(char16_t* text) {
  std::lock_guard lock(g_mutex);
  ++g_freeCount;
  delete[] text;
}
#endif

// Steering for in-process tests. A null reply makes the text calls return null.
HV_EXPORT void stub_set_reply(const char* utf8) {
  std::lock_guard lock(g_mutex);
  g_nullReply = utf8 == nullptr;
  g_reply = utf8 ? std::optional<std::string>(utf8) : std::nullopt;
}
HV_EXPORT const char* stub_last_function() { return g_lastFunction.c_str(); }
HV_EXPORT const char16_t* stub_last_request() { return g_lastRequest.c_str(); }
HV_EXPORT int stub_free_count() { return g_freeCount; }

}
