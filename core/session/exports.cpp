// The eight exported functions. None lets an exception escape: commands and
// requests answer {"Error": text}, failed constructions send an "error" event.
#include <cstring>
#include <memory>
#include <string>

#include "base/json_codec.h"
#include "base/utilities.h"
#include "halvio_core.h"
#include "session/handle.h"
#include "session/host_commands.h"
#include "session/transfers.h"
#include "session/viewer.h"
#include "session/wire.h"

namespace {

using hv::Handle;
using nlohmann::json;

// A null pointer becomes an empty view instead of being read; any other text is read up to its
// first zero char16_t.
std::u16string_view view(const char16_t* text) { return text == nullptr ? std::u16string_view() : text; }

// UTF-16 becomes UTF-8, then JSON; a failure in either throws, which answer turns into an Error
// reply.
json parseRequest(const char16_t* text) { return hv::parseJson(hv::toUtf8(view(text))); }

// Runs body and encodes its result; a std::exception from either step becomes {"Error": its text},
// and if even that reply cannot be built, a fixed text is sent.
template <typename Body>
char16_t* answer(Body&& body) {
  try {
    return hv::toResult(body());
  } catch (const std::exception& failure) {
    try {
      return hv::toResult({{"Error", failure.what()}});
    } catch (...) {
      return hv::toResult({{"Error", "Çekirdek hatası."}});
    }
  }
}

Handle* asHandle(void* handle) { return static_cast<Handle*>(handle); }

// The firewall question travels through the permission callback as a JSON
// object; approval labels are plain text, so one that parses as an object
// (a name chosen to pass for the question) is refused, never shown.
bool looksLikeQuestion(const std::string& label) {
  // Only text starting with '{' can parse as an object, so ordinary names skip the parse.
  if (label.empty() || label.front() != '{') return false;
  try {
    return hv::parseJson(label).is_object();
  } catch (const std::exception&) {
    return false;
  }
}

// The callback's number decides: 1 is yes, -1 means nobody can answer, and any other value, such
// as 0 or 2, is no; with no callback the answer is no.
hv::FirewallAnswer askFirewall(Handle* self, const std::string& title, const std::string& text) {
  if (self->onPermission == nullptr) return hv::FirewallAnswer::no;
  const json question = {{"Kind", "firewall-question"}, {"Title", title}, {"Text", text}};
  const std::u16string label = hv::boundaryText(question);
  const std::int32_t answer = self->onPermission(self->context, label.c_str());
  if (answer == 1) return hv::FirewallAnswer::yes;
  return answer == -1 ? hv::FirewallAnswer::nobodyToAsk : hv::FirewallAnswer::no;
}

}  // namespace

extern "C" {

// The handle stays owned by the unique_ptr until the end, so a failure anywhere before release
// frees it; the hooks capture the raw pointer, which stays valid until hv_close deletes the
// handle.
HV_EXPORT void* hv_host(hv_event_callback onEvent, hv_permission_callback onPermission, void* context,
                        const char16_t* folder) {
  auto handle = std::make_unique<Handle>();
  handle->onEvent = onEvent;
  handle->onPermission = onPermission;
  handle->context = context;
  try {
    handle->host = std::make_unique<hv::Host>(std::u16string(view(folder)));
    Handle* self = handle.get();
    auto& host = *handle->host;
    host.onStatus = [self](const std::string& text) { self->emit({{"Kind", "status"}, {"Text", text}}); };
    host.onChanged = [self] { self->emit({{"Kind", "changed"}}); };
    host.onEvent = [self](const json& event) { self->emit(event); };
    host.userApproval = [self](const std::string& label) {
      // An empty Permission is returned when nobody can be asked or the label could pass for the
      // firewall question.
      if (self->onPermission == nullptr || looksLikeQuestion(label)) return hv::Permission{};
      // The viewer's name comes from the cloud, not from this program.
      const std::u16string text = hv::toWide(hv::validUtf8(label));
      return hv::Permission::fromBits(self->onPermission(self->context, text.c_str()));
    };
    // Both hooks run one function, so the same refusal rules hold for each.
    host.onPermission = host.userApproval;
    host.firewallQuestion = [self](const std::string& title, const std::string& text) {
      return askFirewall(self, title, text);
    };
    // Ownership passes to the caller, who ends it with hv_close.
    return handle.release();
  } catch (const std::exception& failure) {
    // The caller gets null and one "error" event; the unique_ptr then deletes the closed handle.
    handle->close();
    hv::emitError(onEvent, context, failure.what());
    return nullptr;
  }
}

HV_EXPORT char16_t* hv_host_command(void* raw, const char16_t* text) {
  return answer([&] {
    Handle* handle = asHandle(raw);
    // A null handle or one without a host becomes an Error reply, not a crash.
    if (handle == nullptr || !handle->host) throw std::runtime_error("Paylaşım hazır değil.");
    return hv::hostCommand(*handle->host, parseRequest(text));
  });
}

HV_EXPORT void* hv_connect(const char16_t* target, hv_event_callback onEvent, void* context) {
  auto handle = std::make_unique<Handle>();
  handle->onEvent = onEvent;
  handle->context = context;
  try {
    // connectViewer fills the handle; if it throws, the handle is closed and freed as in hv_host.
    hv::connectViewer(*handle, hv::toUtf8(view(target)));
    return handle.release();
  } catch (const std::exception& failure) {
    handle->close();
    hv::emitError(onEvent, context, failure.what());
    return nullptr;
  }
}

HV_EXPORT char16_t* hv_request(void* raw, const char16_t* text) {
  return answer([&] {
    Handle* handle = asHandle(raw);
    if (handle == nullptr || !handle->wire) throw std::runtime_error("Oturum kapalı.");
    return hv::viewerRequest(*handle, parseRequest(text));
  });
}

HV_EXPORT char16_t* hv_transfer(void* raw, const char16_t* text) {
  // The explicit json return type makes the lambda's result what toResult receives.
  return answer([&]() -> json {
    Handle* handle = asHandle(raw);
    if (handle == nullptr || !handle->wire) throw std::runtime_error("Oturum kapalı.");
    return hv::transfer(*handle, parseRequest(text));
  });
}

// A caller first passes a null destination to learn the size and picture dimensions, then calls
// again with a buffer; a buffer smaller than the picture gets -1 with nothing copied, and a null
// handle gives 0. The lock keeps the dimensions and pixels from one picture.
HV_EXPORT int32_t hv_frame(void* raw, void* destination, size_t capacity, int32_t* width, int32_t* height) {
  Handle* handle = asHandle(raw);
  if (handle == nullptr) return 0;
  std::lock_guard guard(handle->frameLock);
  if (width != nullptr) *width = handle->pictureWidth;
  if (height != nullptr) *height = handle->pictureHeight;
  const std::size_t size = handle->picturePixels.size();
  if (destination == nullptr) return static_cast<int32_t>(size);
  if (capacity < size) return -1;
  std::memcpy(destination, handle->picturePixels.data(), size);
  return static_cast<int32_t>(size);
}

// Close runs before delete, and the pointer must not be used afterwards; null is ignored.
HV_EXPORT void hv_close(void* raw) {
  Handle* handle = asHandle(raw);
  if (handle == nullptr) return;
  handle->close();
  delete handle;
}

// Result texts come back here for delete[]; a null pointer is allowed, since delete[] on null does
// nothing.
HV_EXPORT void hv_free(char16_t* text) { delete[] text; }

}  // extern "C"
