/* The exported functions of the core library. Texts are NUL-terminated
   UTF-16 JSON; every returned text belongs to the caller, who releases it
   with hv_free. */
#ifndef HALVIO_CORE_H
#define HALVIO_CORE_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define HV_EXPORT __attribute__((visibility("default")))

typedef void (*hv_event_callback)(void* context, const char16_t* json);
/* Asks the host's user. An approval label is plain text, never a JSON object;
   the answer's bits grant view (1), control (2), files (4) and full file
   access (8). The firewall question comes as the JSON object
   {"Kind":"firewall-question","Text":...,"Title":...}: 1 answers Yes, -1 says
   that nobody can be asked (no display), anything else is No. */
typedef int32_t (*hv_permission_callback)(void* context, const char16_t* label);

HV_EXPORT void* hv_host(hv_event_callback onEvent, hv_permission_callback onPermission, void* context,
                        const char16_t* folder);
HV_EXPORT char16_t* hv_host_command(void* handle, const char16_t* json);
HV_EXPORT void* hv_connect(const char16_t* target, hv_event_callback onEvent, void* context);
HV_EXPORT char16_t* hv_request(void* handle, const char16_t* json);
HV_EXPORT char16_t* hv_transfer(void* handle, const char16_t* json);
HV_EXPORT int32_t hv_frame(void* handle, void* destination, size_t capacity, int32_t* width, int32_t* height);
HV_EXPORT void hv_close(void* handle);
HV_EXPORT void hv_free(char16_t* text);

#ifdef __cplusplus
}
#endif

#endif
