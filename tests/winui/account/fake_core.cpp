/*
 * Loads the fake core library, hands it `handle` as its handler, and answers every call with
 * FakeCore::answer. install() must run before the window calls the core; later calls only reset
 * the state. Account host commands are recorded and can be held on a condition variable until
 * release(). Each is then answered from the script copied when it arrived, outside the lock.
 * Replies are serialized to malloc'ed UTF-16, which the library's hv_free releases.
 */
#include "fake_core.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common.h"
#include "shell/core_library.h"

namespace accounttest {
namespace {

// Set only by install(), to the one static FakeCore.
FakeCore* g_fake = nullptr;

char16_t* handle(char const* function, char16_t const* json) {
  nlohmann::json reply;
  try {
    // A null request pointer becomes empty text. That fails to parse, and the catch turns it into
    // an Error reply.
    auto const request = nlohmann::json::parse(nativeui::toUtf8(json ? json : u""));
    reply = g_fake->answer(function, request);
  } catch (std::exception const& e) {
    reply = {{"Error", e.what()}};
  }
  // A script that returns JSON null gives the library a null reply.
  if (reply.is_null()) return nullptr;
  std::u16string const text = nativeui::fromUtf8(reply.dump());
  // malloc'ed so that the library can release it with std::free. The extra unit holds the
  // terminating zero.
  auto* out = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
  std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
  out[text.size()] = 0;
  return out;
}

std::filesystem::path libraryPath() {
  char const* bin = std::getenv("HALVIO_BIN_DIR");
  // A non-empty environment setting overrides the default folder.
  std::filesystem::path folder = bin && *bin ? bin : HALVIO_DEFAULT_BIN_DIR;
  return folder / "halvio-fake-account-core.so";
}

}  // namespace

FakeCore& FakeCore::install() {
  static FakeCore fake;
  if (!g_fake) {
    g_fake = &fake;
    coreLibrary = std::make_unique<CoreLibrary>(libraryPath());
    auto const set = reinterpret_cast<void (*)(char16_t* (*)(char const*, char16_t const*))>(
        ::dlsym(coreLibrary->module, "fake_core_set_handler"));
    if (!set) throw std::runtime_error("fake core without fake_core_set_handler");
    set(&handle);
  }
  // Released first, so any request still held from the last test wakes. The records and the script
  // are then reset.
  fake.release();
  fake.clear();
  fake.script({});
  return fake;
}

void FakeCore::script(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

std::vector<nlohmann::json> FakeCore::accountRequests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> FakeCore::actions() {
  std::vector<std::string> out;
  for (auto const& request : accountRequests()) out.push_back(request.value("action", ""));
  return out;
}

void FakeCore::clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void FakeCore::hold(std::function<bool(nlohmann::json const&)> which) {
  std::lock_guard lock(mutex_);
  held_ = true;
  which_ = std::move(which);
}

void FakeCore::release() {
  std::lock_guard lock(mutex_);
  held_ = false;
  which_ = {};
  changed_.notify_all();
}

int FakeCore::waiting() {
  std::lock_guard lock(mutex_);
  return waiting_;
}

nlohmann::json FakeCore::answer(std::string const& function, nlohmann::json const& request) {
  bool const account = function == "host_command" && request.value("Kind", "") == "account";
  Script script;
  {
    std::unique_lock lock(mutex_);
    // Copied under the lock, so a script set while this request waits does not change its answer.
    script = script_;
    if (account) {
      requests_.push_back(request);
      // Whether to hold is decided on arrival. A request not picked passes the wait at once.
      bool const picked = !which_ || which_(request);
      ++waiting_;
      changed_.wait(lock, [&] { return !held_ || !picked; });
      --waiting_;
    }
  }
  // Runs outside the lock, so a slow script does not stall other calls or the test's queries.
  if (account && script) return script(request);
  return nlohmann::json::object();
}

}  // namespace accounttest
