#pragma once
// The program's one binding of the core library and the request path every
// JSON request to it takes.
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "halvio_core.h"

struct CoreLibrary {
  // Loads "Halvio.Core.so" from the executable's folder.
  CoreLibrary();
  // Loads the library at path (tests bind stand-ins this way).
  explicit CoreLibrary(std::filesystem::path const& path);

  void* module = nullptr;
  decltype(&::hv_host) hv_host = nullptr;
  decltype(&::hv_host_command) hv_host_command = nullptr;
  decltype(&::hv_connect) hv_connect = nullptr;
  decltype(&::hv_request) hv_request = nullptr;
  decltype(&::hv_transfer) hv_transfer = nullptr;
  decltype(&::hv_frame) hv_frame = nullptr;
  decltype(&::hv_close) hv_close = nullptr;
  decltype(&::hv_free) hv_free = nullptr;
};

// Made by the first statement of main and never released: the library stays
// loaded, so its function pointers stay valid for the whole run.
extern std::unique_ptr<CoreLibrary> coreLibrary;

// Sends one request and returns the parsed reply. hostCommand wins over
// transfer; neither means a viewer request. A reply holding "Error" is thrown
// as that text; no reply throws "Çekirdek yanıt vermedi."; a reply that is not
// JSON throws the parser's error. Blocks as long as the core's call does.
nlohmann::json callCore(CoreLibrary const& core, void* handle, nlohmann::json const& request, bool hostCommand,
                        bool transfer);
