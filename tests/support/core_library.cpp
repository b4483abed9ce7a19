/*
 * Loads the core shared library once with dlopen and binds each named export to a CoreLibrary
 * function pointer. It also converts between UTF-8 and UTF-16 for the text functions, whose
 * replies are handed back to the library's own free function.
 */
#include "support/core_library.h"

#include <dlfcn.h>

#include <stdexcept>

#include "support/child_process.h"

namespace hv::test {
namespace {

template <typename Function>
void resolve(void* module, const char* name, Function& target) {
  // The void* from dlsym is cast to the exact pointer type of the declared export; a missing name
  // gives nullptr, which throws.
  target = reinterpret_cast<Function>(dlsym(module, name));
  if (target == nullptr) throw std::runtime_error(std::string("missing export ") + name);
}

}  // namespace

const CoreLibrary& CoreLibrary::load() {
  // The static is built on the first call only; if it throws, the next load tries again.
  static const CoreLibrary library = [] {
    const std::string path = binaryPath("Halvio.Core.so");
    CoreLibrary core;
    // RTLD_NOW makes unresolved symbols fail here rather than on first call; RTLD_LOCAL keeps the
    // library's symbols out of later global lookups.
    core.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (core.module == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    resolve(core.module, "hv_host", core.host);
    resolve(core.module, "hv_host_command", core.hostCommand);
    resolve(core.module, "hv_connect", core.connect);
    resolve(core.module, "hv_request", core.request);
    resolve(core.module, "hv_transfer", core.transfer);
    resolve(core.module, "hv_frame", core.frame);
    resolve(core.module, "hv_close", core.close);
    resolve(core.module, "hv_free", core.free);
    return core;
  }();
  return library;
}

std::string CoreLibrary::call(char16_t* (*function)(void*, const char16_t*), void* handle,
                              const std::string& json) const {
  char16_t* reply = function(handle, utf16(json).c_str());
  // A null reply is returned as empty text.
  if (reply == nullptr) return "";
  std::string text = utf8(reply);
  // Inside this member, free names the member pointer, so the reply is released through the
  // library's hv_free, not the C free.
  free(reply);
  return text;
}

// Test-side conversions; the library's own are what is under test.
std::u16string utf16(const std::string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t cp;
    int extra;
    // The lead byte gives the number of continuation bytes: none below 0x80, one up to 0xDF, two
    // up to 0xEF, three otherwise. A sequence cut short just uses the bytes present.
    if (c < 0x80) cp = c, extra = 0;
    else if (c < 0xE0) cp = c & 0x1F, extra = 1;
    else if (c < 0xF0) cp = c & 0x0F, extra = 2;
    else cp = c & 0x07, extra = 3;
    // For example, the euro sign E2 82 AC: cp starts at 0x2, becomes 0x82, then (0x82<<6)|0x2C =
    // 0x20AC.
    for (int k = 1; k <= extra && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    i += extra + 1;
    // For example, U+1F600 minus 0x10000 is 0xF600, which gives the high unit 0xD800+0x3D = 0xD83D
    // and the low unit 0xDC00+0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
  }
  return out;
}

std::string utf8(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) {
    char32_t cp = *text;
    // Only a high surrogate followed by a low one is combined. At the end of the string text[1] is
    // the terminator, so a lone high surrogate is encoded by itself.
    if (cp >= 0xD800 && cp <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[1] - 0xDC00);
      ++text;
    }
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace hv::test
