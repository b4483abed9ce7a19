#include "shell/core_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "common.h"

std::unique_ptr<CoreLibrary> coreLibrary;

namespace {

template <class F>
void resolve(void* module, char const* name, F& function) {
  void* symbol = ::dlsym(module, name);
  if (!symbol) throw std::runtime_error("C++ çekirdek sürümü uyumsuz.");
  function = reinterpret_cast<F>(symbol);
}

}  // namespace

CoreLibrary::CoreLibrary() : CoreLibrary(nativeui::exeFolder() / "Halvio.Core.so") {}

CoreLibrary::CoreLibrary(std::filesystem::path const& path) {
  // Never closed: every pointer below stays valid until the process ends,
  // also when a later name is missing.
  module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    char const* reason = ::dlerror();
    std::fprintf(stderr, "%s\n", reason ? reason : path.c_str());
    throw std::runtime_error("Halvio.Core.so yüklenemedi.");
  }
  resolve(module, "hv_host", hv_host);
  resolve(module, "hv_host_command", hv_host_command);
  resolve(module, "hv_connect", hv_connect);
  resolve(module, "hv_request", hv_request);
  resolve(module, "hv_transfer", hv_transfer);
  resolve(module, "hv_frame", hv_frame);
  resolve(module, "hv_close", hv_close);
  resolve(module, "hv_free", hv_free);
}

nlohmann::json callCore(CoreLibrary const& core, void* handle, nlohmann::json const& request, bool hostCommand,
                        bool transfer) {
  // Strict: a request string that is not UTF-8 is an error, not a guess.
  std::string const text = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  std::u16string const wide = nativeui::fromUtf8(text);
  auto const function = hostCommand ? core.hv_host_command : transfer ? core.hv_transfer : core.hv_request;
  char16_t* reply = function(handle, wide.c_str());
  if (!reply) throw std::runtime_error("Çekirdek yanıt vermedi.");
  std::string replyText;
  try {
    replyText = nativeui::toUtf8(std::u16string_view(reply));
  } catch (...) {
    core.hv_free(reply);
    throw;
  }
  // Freed before parsing, so a malformed reply is not leaked.
  core.hv_free(reply);
  nlohmann::json value = nlohmann::json::parse(replyText);
  if (value.is_object()) {
    auto const error = value.find("Error");
    if (error != value.end()) throw std::runtime_error(error->get<std::string>());
  }
  return value;
}
