#pragma once
// The core library as the desktop program binds it: loaded with dlopen from
// the build's program folder, its eight functions resolved by name.
#include <string>

#include "halvio_core.h"

namespace hv::test {

struct CoreLibrary {
  void* module = nullptr;
  decltype(&::hv_host) host = nullptr;
  decltype(&::hv_host_command) hostCommand = nullptr;
  decltype(&::hv_connect) connect = nullptr;
  decltype(&::hv_request) request = nullptr;
  decltype(&::hv_transfer) transfer = nullptr;
  decltype(&::hv_frame) frame = nullptr;
  decltype(&::hv_close) close = nullptr;
  decltype(&::hv_free) free = nullptr;

  // Loads once per process; throws std::runtime_error when it cannot.
  static const CoreLibrary& load();

  // Calls one of the text functions and returns its reply as UTF-8.
  std::string call(char16_t* (*function)(void*, const char16_t*), void* handle, const std::string& json) const;
};

std::u16string utf16(const std::string& utf8);
std::string utf8(const char16_t* utf16);

}  // namespace hv::test
