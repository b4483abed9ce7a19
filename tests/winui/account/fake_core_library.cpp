// A core library for the account tests: every exported call is handed to the
// test process's handler (set through fake_core_set_handler), which answers
// from its script. Replies are malloc'ed by the handler and freed here.
#include <cstdlib>

#include "halvio_core.h"

namespace {

using Handler = char16_t* (*)(char const* function, char16_t const* json);
Handler g_handler = nullptr;
int g_host = 0;

char16_t* forward(char const* function, char16_t const* json) { return g_handler ? g_handler(function, json) : nullptr; }

}  // namespace

extern "C" {

HV_EXPORT void fake_core_set_handler(Handler handler) { g_handler = handler; }

HV_EXPORT void* hv_host(hv_event_callback, hv_permission_callback, void*, const char16_t*) { return &g_host; }
HV_EXPORT char16_t* hv_host_command(void*, const char16_t* json) { return forward("host_command", json); }
HV_EXPORT void* hv_connect(const char16_t*, hv_event_callback, void*) { return nullptr; }
HV_EXPORT char16_t* hv_request(void*, const char16_t* json) { return forward("request", json); }
HV_EXPORT char16_t* hv_transfer(void*, const char16_t* json) { return forward("transfer", json); }
HV_EXPORT int32_t hv_frame(void*, void*, size_t, int32_t* width, int32_t* height) {
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}
HV_EXPORT void hv_close(void*) {}
HV_EXPORT void hv_free(char16_t* text) { std::free(text); }
}
